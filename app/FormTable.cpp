#include "FormTable.h"

#include "ControlIds.h"

namespace {
using K = ControlKind;
constexpr int NO_ID = -1;

const ControlEntry kControls[] = {
    {IDC_DEVICE_INDEX, K::DropDownCombo, "", 41, 10, 48, 167},
    {NO_ID, K::Static, "设备序号:", 7, 11, 31, 8, IDC_DEVICE_INDEX},
    {IDC_OPEN, K::PushButton, "打开设备", 341, 9, 50, 14},
    {NO_ID, K::Static, "设备信息:", 7, 29, 31, 8, IDC_DEVICE_INFO},
    {NO_ID, K::Static, "设备状态:", 7, 47, 31, 8, IDC_DEVICE_STATUS},
    {IDC_DEVICE_INFO, K::InfoEdit, "", 41, 27, 351, 14},
    {IDC_DEVICE_STATUS, K::InfoEdit, "", 41, 45, 351, 14},
    {NO_ID, K::Static, "端点选择:", 7, 76, 31, 8, IDC_ENDPOINT},
    {IDC_ENDPOINT, K::DropDownCombo, "", 41, 75, 48, 186},
    {NO_ID, K::Static, "长度", 7, 92, 15, 8, IDC_DOWN_LENGTH},
    {IDC_DOWN_LENGTH, K::LineEdit, "", 27, 90, 62, 12},
    {IDC_DOWN_TOTAL, K::Static, "Down: 0", 91, 92, 67, 8},
    {IDC_DOWN_CLEAR, K::PushButton, "清除数据", 306, 89, 42, 14},
    {IDC_DOWNLOAD, K::PushButton, "下传", 349, 89, 42, 14},
    {NO_ID, K::Static, "数据", 7, 105, 15, 8, IDC_DOWN_DATA},
    {IDC_DOWN_DATA, K::DataEdit, "", 27, 105, 364, 79},
    {IDC_AUTO_DOWN, K::CheckBox, "自动下传", 27, 191, 43, 10},
    {IDC_RANDOM, K::CheckBox, "下传随机数", 80, 191, 50, 10},
    {NO_ID, K::Static, "下传间隔(ms):", 300, 190, 45, 8, IDC_INTERVAL},
    {IDC_INTERVAL, K::LineEdit, "", 351, 188, 40, 13},
    {NO_ID, K::Static, "长度", 7, 217, 15, 8, IDC_UP_LENGTH},
    {IDC_UP_LENGTH, K::LineEdit, "", 27, 216, 62, 12},
    {IDC_UP_TOTAL, K::Static, "Up: 0", 91, 217, 67, 8},
    {IDC_UP_CLEAR, K::PushButton, "清除数据", 306, 215, 42, 14},
    {IDC_UPLOAD, K::PushButton, "上传", 349, 215, 42, 14},
    {NO_ID, K::Static, "数据", 7, 231, 15, 8, IDC_UP_DATA},
    {IDC_UP_DATA, K::ReceiveBox, "", 27, 231, 364, 79},
    {IDC_AUTO_UP, K::CheckBox, "自动接收", 27, 312, 43, 10},
    {IDC_SAVE_TO_FILE, K::CheckBox, "数据自动保存到文件:", 27, 324, 80, 10},
    {IDC_SAVE_FILE, K::LineEdit, "", 102, 323, 241, 12},
    {IDC_CHOOSE_FILE, K::PushButton, "选择文件", 349, 321, 42, 14},
    {NO_ID, K::GroupBox, "设备操作", 3, 1, 392, 65},
    {NO_ID, K::GroupBox, "端点下传", 3, 66, 392, 139},
    {NO_ID, K::GroupBox, "端点上传", 3, 206, 392, 135},
};
}  // namespace

std::span<const ControlEntry> FormControls()
{
    return kControls;
}
