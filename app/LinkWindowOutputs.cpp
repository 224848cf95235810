// The link window's file outputs, beside the capture file, while the device
// stays open: a pcap of the workers' transfers of both directions, and the
// received bytes as they came.
#include <QCheckBox>
#include <QBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <iterator>
#include <memory>

#include "CZQ640DebugToolDlg.h"
#include "DialogSeam.h"
#include "LinkWindow.h"
#include "RawCapture.h"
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

struct SinkOutputKind {
    const char *objectName;
    const char *boxText;
    const char *filter;
    const char *suffix;
    const char *what;  // in the status line
    std::shared_ptr<FileSink> (*make)();
};

namespace {
// Each kind of file the received packets can go to.
const SinkOutputKind kSinkOutputKinds[] = {
    {"writeRaw", "同时写原始数据文件（收到的字节，原样）", "*.bin", "bin", "原始数据文件",
     [] { return std::shared_ptr<FileSink>(std::make_shared<RawCapture>()); }},
};
}  // namespace

void LinkWindow::buildSinkOutputs(QBoxLayout *actions)
{
    m_sinkOutputs.reserve(std::size(kSinkOutputKinds));
    for (const SinkOutputKind &kind : kSinkOutputKinds) {
        SinkOutput &output = m_sinkOutputs.emplace_back();
        output.kind = &kind;
        output.box = new QCheckBox(QString::fromUtf8(kind.boxText), this);
        output.box->setObjectName(QString::fromLatin1(kind.objectName));
        connect(output.box, &QCheckBox::toggled, this, [this, &output](bool on) { setSinkOutput(output, on); });
        actions->addWidget(output.box);
    }
}

void LinkWindow::setSinkOutput(SinkOutput &output, bool on)
{
    const QString what = QString::fromUtf8(output.kind->what);
    if (!on) {
        if (!output.sink)
            return;
        g_link.RemoveSink(output.sink.get());
        const bool whole = output.sink->Close();
        m_status->setText(whole ? QStringLiteral("%1已写完：%2").arg(what, output.path)
                                : QStringLiteral("%1未能写完：%2（%3）")
                                      .arg(what, output.path, QString::fromStdString(output.sink->Error())));
        output.sink.reset();
        return;
    }
    const QString path = chooseOutputFile(output.box, QString::fromLatin1(output.kind->filter),
                                          QString::fromLatin1(output.kind->suffix), what);
    if (path.isEmpty())
        return;
    std::shared_ptr<FileSink> sink = output.kind->make();
    if (!sink->Open(path.toLocal8Bit().constData())) {
        m_status->setText(
            QStringLiteral("无法创建%1：%2（%3）").arg(what, path, QString::fromStdString(sink->Error())));
        return;
    }
    output.path = path;
    output.sink = sink;
    g_link.AddSink(std::move(sink));
    const QSignalBlocker quiet(output.box);
    output.box->setChecked(true);
    m_status->setText(QStringLiteral("正在写%1：%2").arg(what, path));
}
