// Message texts and captions of the transfer commands and workers.
#pragma once

inline constexpr char kTransferCaption[] = "DEBUG640";
inline constexpr char kToolCaption[] = "USB设备ZQ640或ZQ645调试工具";

inline constexpr char kDownloadFailed[] = "端点下传失败！如果设备断开过那么请先关闭本程序";
inline constexpr char kUploadFailed[] = "端点上传失败！如果设备断开过那么请先关闭本程序";

inline constexpr char kNoFileName[] = "请先指定数据保存的文件名!";
inline constexpr char kFileOpenFailed[] = "打开文件失败,将关闭数据保存至文件功能.";
inline constexpr char kFileWriteFailed[] = "保存数据至文件失败,将关闭数据保存至文件功能.";

inline constexpr char kNotOpened[] = "请先打开设备!";
inline constexpr char kChannelFailed[] = "无法打开设备！";
inline constexpr char kBadDownLength[] = "请输入下传数据长度！";
inline constexpr char kBadUpLength[] = "请输入上传长度！";
inline constexpr char kDownloadStartFailed[] = "端点下传线程启动失败";
inline constexpr char kUploadStartFailed[] = "端点上传线程启动失败";
