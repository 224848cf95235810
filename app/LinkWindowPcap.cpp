// The link window's pcap option: the workers' transfers of both directions
// go into a pcap file too while it is on.
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

#include <memory>

#include "CZQ640DebugToolDlg.h"
#include "DialogSeam.h"
#include "LinkWindow.h"
#include "ToolState.h"

void LinkWindow::setPcap(bool on)
{
    if (!on) {
        const std::shared_ptr<PcapTrace> trace = g_link.Pcap();
        g_link.SetPcap(nullptr);
        if (trace)
            m_status->setText(trace->Close() ? QStringLiteral("pcap 文件已写完：%1").arg(m_pcapPath)
                                             : QStringLiteral("pcap 文件未能写完：%1").arg(m_pcapPath));
        return;
    }
    const QSignalBlocker quiet(m_pcapBox);
    m_pcapBox->setChecked(false);
    if (!m_dialog.m_bOpened) {
        m_status->setText(QStringLiteral("请先打开设备，再写 pcap 文件"));
        return;
    }
    const QString path = dialogSeam().saveFileName(this, QStringLiteral("*.pcap"), QStringLiteral("pcap"));
    if (path.isEmpty())
        return;
    auto trace = std::make_shared<PcapTrace>();
    if (!trace->Open(path.toLocal8Bit().constData(), g_nDevIndex)) {
        m_status->setText(QStringLiteral("无法创建 pcap 文件：%1").arg(path));
        return;
    }
    m_pcapPath = path;
    g_link.SetPcap(std::move(trace));
    m_pcapBox->setChecked(true);
    m_status->setText(QStringLiteral("正在写 pcap 文件：%1").arg(path));
}
