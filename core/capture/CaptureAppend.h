// Appending capture text to a file, whole texts or none: a write that stops
// part-way (a full disk) is cut back to the end of the last whole text,
// unless another writer has extended the file meanwhile.
#pragma once

#include <cstddef>

#include <sys/types.h>

// The system call every capture write goes through. Tests put another in its
// place to act out a disk that fills up part-way; nullptr restores write(2).
// A file's writer process takes the call in place when the file is opened.
using CaptureWriteCall = ssize_t (*)(int fd, const void *data, size_t size);
void SetCaptureWriteCall(CaptureWriteCall call);
bool CaptureWriteCallReplaced();

// Appends `size` bytes of texts, the i-th ending at ends[i] (ascending, the
// last at `size`). False unless all of it was written.
bool AppendTexts(int fd, const char *data, size_t size, const size_t *ends, size_t count);
