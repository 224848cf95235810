// A capture file's torn last text: what a writer killed in the middle of a
// write leaves. Cut off before the file is appended to again, so that the
// next text never glues onto half a record.
#pragma once

#include <cstddef>
#include <string_view>

// The length of `tail` up to the end of its last whole text, when it ends in
// a part of a text of ours (a header, record or trailer cut short); its whole
// length when it ends in a whole text or is not ours. `tail` is the end of
// the file; `atFileStart` when it is all of it.
size_t WholeTextsLength(std::string_view tail, bool atFileStart);

// Cuts a torn last text off the file open read-write on `fd`. A file that is
// not ours is never cut.
void CutTornTail(int fd);
