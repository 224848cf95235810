// The link window: the open device's facts and endpoints, per direction the
// counts, rates and a plot of them, transfer outcomes and halt clearing, and
// the loopback check. Non-modal, one per main window; closing hides it, so
// it opens again where it was. While shown it reads what the workers count
// (g_link) four times a second, never faster than the screen, and never
// makes a worker wait.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "LinkTap.h"
#include "RateMeter.h"
#include "PacketSink.h"

class CZQ640DebugToolDlg;
class LatencyPlot;
class LinkPlot;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTimer;
class QTreeWidget;

class LinkWindow : public QWidget {
    Q_OBJECT

public:
    explicit LinkWindow(CZQ640DebugToolDlg &dialog);

    // Reads the figures and shows what changed; its timer calls it.
    void refresh();
    // Everything shown, as plain text.
    QString summaryText() const;
    // Sizes it to its content within the free part of the screen beside
    // `main`, and puts it there; done once, before it is first shown.
    void placeBeside(const QWidget &main);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Direction {
        bool in;
        TransferCounters *counters;
        std::atomic<int32_t> *stalled;
        RateMeter meter{};
        uint64_t clears = 0;
        std::array<QLabel *, 5> lines{};
        QLabel *unread = nullptr;  // upload only; shown while nonzero
        LinkPlot *plot = nullptr;
        QPushButton *clearHalt = nullptr;
    };
    QWidget *buildDevicePart();
    QWidget *buildDirectionPart(Direction &direction);
    QWidget *buildLoopbackPart();
    void refreshDevice();
    // The tree of every descriptor of the device at index (none: empty).
    void showDescriptors(int index);
    // The table's least size shows all its rows, up to kShownEndpoints.
    void fitEndpointTable();
    void refreshEndpointMark();
    void refreshDirection(Direction &direction);
    void clearHalt(Direction &direction);
    void copySummary();
    // Starts writing every transfer of both directions to a pcap file of the
    // user's choice (beside the capture file, which stays as it is), or stops.
    void setPcap(bool on);
    // With the device open, the file the user chooses for an output (what:
    // its name in the status line); empty when there is none. `box` is left
    // unticked until the file is open.
    QString chooseOutputFile(QCheckBox *box, const QString &filter, const QString &suffix, const QString &what);
    // A file the received packets go to, beside the capture file, while its
    // box is ticked; the kinds are listed in LinkWindowOutputs.cpp.
    struct SinkOutput {
        const struct SinkOutputKind *kind = nullptr;
        QCheckBox *box = nullptr;
        std::shared_ptr<FileSink> sink;
        QString path;
    };
    void buildSinkOutputs(QBoxLayout *actions);
    void setSinkOutput(SinkOutput &output, bool on);

    CZQ640DebugToolDlg &m_dialog;
    QTimer *m_timer = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_facts = nullptr;
    QTableWidget *m_endpoints = nullptr;
    QTreeWidget *m_descriptors = nullptr;
    QLabel *m_descriptorBytes = nullptr;  // the raw bytes of the selected node
    QLabel *m_warning = nullptr;
    QLabel *m_status = nullptr;
    QCheckBox *m_checkBox = nullptr;
    QLabel *m_checkReport = nullptr;
    QLabel *m_roundTrips = nullptr;  // the loopback's latency over the last second
    LatencyPlot *m_roundTripPlot = nullptr;
    QCheckBox *m_pcapBox = nullptr;
    QString m_pcapPath;
    std::vector<SinkOutput> m_sinkOutputs;
    Direction m_down{false, &g_link.down, &g_link.stalledOut};
    Direction m_up{true, &g_link.up, &g_link.stalledIn};
    int m_shownIndex = -2;  // device whose facts are shown, -1 none
    int m_markedEndpoint = -1;
    int m_warnedDirections = -1;
};

// Adds the window's entry (with its shortcut, Ctrl+L) to the context menu
// and the shortcut to the window itself.
void AddLinkWindowEntry(CZQ640DebugToolDlg &dialog, QMenu &menu);
// Shows the window of `dialog`, made on first use, and brings it to the front.
LinkWindow &OpenLinkWindow(CZQ640DebugToolDlg &dialog);
