// Numbers of the window's controls and commands.
#pragma once

enum ControlId : int {
    IDOK = 1,
    IDC_DEVICE_INDEX = 1000,
    IDC_DEVICE_INFO = 1002,
    IDC_DEVICE_STATUS = 1003,
    IDC_ENDPOINT = 1004,
    IDC_DOWN_LENGTH = 1005,
    IDC_DOWN_CLEAR = 1006,
    IDC_DOWNLOAD = 1007,
    IDC_DOWN_DATA = 1008,
    IDC_AUTO_DOWN = 1009,
    IDC_RANDOM = 1010,
    IDC_INTERVAL = 1011,
    IDC_UP_LENGTH = 1012,
    IDC_UP_CLEAR = 1013,
    IDC_UPLOAD = 1014,
    IDC_UP_DATA = 1015,
    IDC_AUTO_UP = 1016,
    IDC_SAVE_TO_FILE = 1017,
    IDC_SAVE_FILE = 1018,
    IDC_CHOOSE_FILE = 1019,
    IDC_OPEN = 1020,
    IDC_DOWN_TOTAL = 1021,
    IDC_UP_TOTAL = 1022,
};

enum { IDM_ABOUTBOX = 16 };

// The check boxes, whose states any thread may read without waiting.
inline constexpr int kCheckBoxIds[] = {IDC_AUTO_DOWN, IDC_RANDOM, IDC_AUTO_UP, IDC_SAVE_TO_FILE};
inline constexpr int kCheckBoxCount = sizeof kCheckBoxIds / sizeof kCheckBoxIds[0];

// The check box's place in kCheckBoxIds; -1 for a control that is none.
constexpr int CheckBoxSlot(int id)
{
    for (int slot = 0; slot < kCheckBoxCount; ++slot)
        if (kCheckBoxIds[slot] == id)
            return slot;
    return -1;
}
