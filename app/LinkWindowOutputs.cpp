// The link window's file outputs, beside the capture file, while the device
// stays open: a pcap of the workers' transfers of both directions, and the
// received bytes as they came.
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

#include <memory>

#include "CZQ640DebugToolDlg.h"
#include "DialogSeam.h"
#include "LinkWindow.h"
#include "ToolState.h"

QString LinkWindow::chooseOutputFile(QCheckBox *box, const QString &filter, const QString &suffix,
                                     const QString &what)
{
    // Ticked again once the file is open.
    const QSignalBlocker quiet(box);
    box->setChecked(false);
    if (!m_dialog.m_bOpened) {
        m_status->setText(QStringLiteral("请先打开设备，再写%1").arg(what));
        return {};
    }
    return dialogSeam().saveFileName(this, filter, suffix);
}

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
    const QString path = chooseOutputFile(m_pcapBox, QStringLiteral("*.pcap"), QStringLiteral("pcap"),
                                          QStringLiteral(" pcap 文件"));
    if (path.isEmpty())
        return;
    auto trace = std::make_shared<PcapTrace>();
    if (!trace->Open(path.toLocal8Bit().constData(), g_nDevIndex)) {
        m_status->setText(QStringLiteral("无法创建 pcap 文件：%1").arg(path));
        return;
    }
    m_pcapPath = path;
    g_link.SetPcap(std::move(trace));
    const QSignalBlocker quiet(m_pcapBox);
    m_pcapBox->setChecked(true);
    m_status->setText(QStringLiteral("正在写 pcap 文件：%1").arg(path));
}

void LinkWindow::setRaw(bool on)
{
    if (!on) {
        if (!m_raw)
            return;
        g_link.RemoveSink(m_raw.get());
        const bool whole = m_raw->Close();
        m_status->setText(whole ? QStringLiteral("原始数据文件已写完：%1").arg(m_rawPath)
                                : QStringLiteral("原始数据文件未能写完：%1（%2）")
                                      .arg(m_rawPath, QString::fromStdString(m_raw->Error())));
        m_raw.reset();
        return;
    }
    const QString path =
        chooseOutputFile(m_rawBox, QStringLiteral("*.bin"), QStringLiteral("bin"), QStringLiteral("原始数据文件"));
    if (path.isEmpty())
        return;
    auto raw = std::make_shared<RawCapture>();
    if (!raw->Open(path.toLocal8Bit().constData())) {
        m_status->setText(QStringLiteral("无法创建原始数据文件：%1（%2）").arg(path, QString::fromStdString(raw->Error())));
        return;
    }
    m_rawPath = path;
    m_raw = raw;
    g_link.AddSink(std::move(raw));
    const QSignalBlocker quiet(m_rawBox);
    m_rawBox->setChecked(true);
    m_status->setText(QStringLiteral("正在写原始数据文件：%1").arg(path));
}
