// After an open refused for lack of permission: offer to let the user at the
// seat open that device from now on, and say what came of it.
#include <cstdio>

#include "AccessGrant.h"
#include "CZQ640DebugToolDlg.h"
#include "zq645.h"

namespace {
const char kCaption[] = "VOZIROZO";
const char kAsk[] = "无权限访问%d#设备（厂商ID:%04X,设备ID:%04X）。\n"
                    "要为这个设备添加 udev 访问规则，让您以后可以直接打开它吗？这需要管理员授权。";
const char kAdded[] = "已为厂商ID:%04X,设备ID:%04X 添加访问规则"
                      "（/etc/udev/rules.d/70-zq640debugtool-local.rules），请再次打开设备。";
const char kAlreadyThere[] = "厂商ID:%04X,设备ID:%04X 的访问规则已经存在，udev 已重新应用它。"
                             "若仍无法打开，请确认您是在本机桌面会话中登录的用户。";
const char kByHand[] = "请按 README 中的步骤手动添加 udev 规则。";
const char kNoPolkit[] = "未能授权：找不到 pkexec（未安装 polkit）。";
const char kCancelled[] = "未能授权：授权已取消。";
const char kRefused[] = "未能授权：授权被拒绝，或 polkit 无法询问您（没有认证代理）。";
const char kNoHelper[] = "未能授权：找不到授权助手程序（它随软件包安装在 libexec 文件夹中）。";
const char kHelperFailed[] = "未能授权：授权助手程序出错";

QString WithIds(const char *format, uint16_t vendor, uint16_t product)
{
    char text[512] = {};
    std::snprintf(text, sizeof text, format, vendor, product);
    return QString::fromUtf8(text);
}

QString OutcomeText(const AccessGrantResult &result, uint16_t vendor, uint16_t product)
{
    const QString byHand = QString::fromUtf8(kByHand);
    switch (result.outcome) {
    case AccessGrant::Added:
        return WithIds(kAdded, vendor, product);
    case AccessGrant::AlreadyThere:
        return WithIds(kAlreadyThere, vendor, product);
    case AccessGrant::NoPolkit:
        return QString::fromUtf8(kNoPolkit) + byHand;
    case AccessGrant::Cancelled:
        return QString::fromUtf8(kCancelled);
    case AccessGrant::Refused:
        return QString::fromUtf8(kRefused) + byHand;
    case AccessGrant::NoHelper:
        return QString::fromUtf8(kNoHelper) + byHand;
    case AccessGrant::HelperFailed:
        break;
    }
    QString text = QString::fromUtf8(kHelperFailed);
    if (!result.detail.isEmpty())
        text += QStringLiteral("：") + result.detail;
    return text + QStringLiteral("。") + byHand;
}
}  // namespace

void CZQ640DebugToolDlg::OfferDeviceAccess(int32_t index)
{
    ZQ645_DEVICE_INFO facts{};
    if (!ZQ645GetDeviceInfo(index, &facts))
        return;  // gone meanwhile: nothing to offer
    char ask[512] = {};
    std::snprintf(ask, sizeof ask, kAsk, index, facts.vendor_id, facts.product_id);
    if (!dialogSeam().question(this, QString::fromUtf8(ask), QString::fromUtf8(kCaption)))
        return;
    const AccessGrantResult result = RunAccessGranter(facts.vendor_id, facts.product_id);
    const bool granted = result.outcome == AccessGrant::Added || result.outcome == AccessGrant::AlreadyThere;
    ShowMessage(OutcomeText(result, facts.vendor_id, facts.product_id).toUtf8().constData(), kCaption,
                granted ? MessageIcon::None : MessageIcon::Warning, true);
}
