// The window itself: its form, start-up, keys, system menu and end.
#include "CZQ640DebugToolDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <vector>

#include "CAboutDlg.h"
#include "ControlWindow.h"
#include "LinkWindow.h"
#include "DeviceConnection.h"
#include "DialogUnits.h"
#include "FormTable.h"
#include "ReceiveView.h"
#include "ServeEvents.h"
#include "ToolIcon.h"
#include "ToolState.h"
#include "UpperCaseTextEdit.h"

namespace {
const char kAboutEntry[] = "关于 ZQ640DebugTool(&A)...";
// The combo boxes' list height is part of their place; the box itself is
// one edit line high.
constexpr int kComboEditHeight = 14;
}  // namespace

CZQ640DebugToolDlg::CZQ640DebugToolDlg(QWidget *parent) : QDialog(parent)
{
    m_hIcon = ToolIcon();
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("VOZIrozo"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildForm();
    ConnectCommands();
}

void CZQ640DebugToolDlg::ConnectCommands()
{
    const std::pair<int, void (CZQ640DebugToolDlg::*)()> commands[] = {
        {IDC_DOWN_CLEAR, &CZQ640DebugToolDlg::OnClearDown},
        {IDC_DOWNLOAD, &CZQ640DebugToolDlg::OnDownload},
        {IDC_UP_CLEAR, &CZQ640DebugToolDlg::OnClearUp},
        {IDC_UPLOAD, &CZQ640DebugToolDlg::OnUpload},
        {IDC_CHOOSE_FILE, &CZQ640DebugToolDlg::OnChooseFile},
        {IDC_OPEN, &CZQ640DebugToolDlg::OnOpenDevice},
    };
    for (const auto &[id, command] : commands)
        connect(qobject_cast<QPushButton *>(Control(id)), &QPushButton::clicked, this, command);
}

CZQ640DebugToolDlg::~CZQ640DebugToolDlg()
{
    // An arrival served below must not reopen the device.
    m_bFollowDevice = false;
    if (m_nLiveWorkers > 0) {
        // Ends the transfers the workers block in; their form accesses are
        // served here until the last one has left.
        CloseConnection();
        ServeEventsUntil([this] { return m_nLiveWorkers <= 0; });
    }
    DetachMainDialog(this);
}

void CZQ640DebugToolDlg::BuildForm()
{
    const DialogUnits units(font());
    setFixedSize(units.mapSize(FORM_WIDTH, FORM_HEIGHT));
    QWidget *previous = nullptr;
    std::vector<QWidget *> groups;
    std::vector<std::pair<QLabel *, int>> labels;
    for (const ControlEntry &entry : FormControls()) {
        const QString text = QString::fromUtf8(entry.text);
        QRect place = units.map(entry.x, entry.y, entry.width, entry.height);
        QWidget *control = nullptr;
        switch (entry.kind) {
        case ControlKind::DropDownCombo: {
            auto *combo = new QComboBox(this);
            combo->setEditable(true);
            // Typed text is never read: it must neither join the list nor
            // pick an item.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setDuplicatesEnabled(true);
            combo->setCompleter(nullptr);
            // Qt picks the item the edit text names once editing finishes
            // (focus leaves, Enter): a typed "3" would open device 3.
            QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
            const int editHeight = units.mapSize(0, kComboEditHeight).height();
            combo->setMaxVisibleItems(qMax(1, (place.height() - editHeight) / (fontMetrics().height() + 2)));
            place.setHeight(editHeight);
            control = combo;
            break;
        }
        case ControlKind::Static: {
            auto *label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (entry.labelFor)
                labels.emplace_back(label, entry.labelFor);
            control = label;
            break;
        }
        case ControlKind::PushButton: {
            auto *button = new QPushButton(text, this);
            button->setAutoDefault(false);
            control = button;
            break;
        }
        case ControlKind::InfoEdit: {
            auto *edit = new QLineEdit(this);
            edit->setEnabled(false);
            control = edit;
            break;
        }
        case ControlKind::LineEdit:
            control = new QLineEdit(this);
            break;
        case ControlKind::DataEdit: {
            auto *edit = new UpperCaseTextEdit(this);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            if (entry.id == IDC_DOWN_DATA)
                connect(edit, &QPlainTextEdit::textChanged, this,
                        [this, edit] { KeepDownDataText(edit->windowText()); });
            control = edit;
            break;
        }
        case ControlKind::ReceiveBox: {
            m_pReceiveView = new ReceiveView(this);
            m_pReceiveView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            m_pReceiveView->setFocusPolicy(Qt::StrongFocus);
            control = m_pReceiveView;
            break;
        }
        case ControlKind::CheckBox: {
            auto *box = new QCheckBox(text, this);
            // A box without a slot would read as unchecked for ever.
            const int slot = CheckBoxSlot(entry.id);
            if (slot < 0)
                qFatal("check box %d has no state slot (kCheckBoxIds)", entry.id);
            connect(box, &QCheckBox::stateChanged, this, [this, slot](int state) {
                m_checkStates[static_cast<size_t>(slot)] = state;
            });
            control = box;
            break;
        }
        case ControlKind::GroupBox:
            control = new QGroupBox(text, this);
            // The title sits on the frame's top line, inside the place.
            control->setStyleSheet(QStringLiteral(
                "QGroupBox { margin-top: 0.5em; border: 1px solid palette(mid); }"
                "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
            groups.push_back(control);
            break;
        }
        control->setGeometry(place);
        if (entry.id < 0)
            continue;
        control->setProperty("controlId", entry.id);
        m_controls[entry.id] = control;
        if (previous)
            setTabOrder(previous, control);
        previous = control;
    }
    for (const auto &[label, id] : labels) {
        label->setBuddy(Control(id));
        Control(id)->setAccessibleName(label->text());  // a combo box would say its item
    }
    // Frames go under the controls they surround.
    for (QWidget *group : groups)
        group->lower();
}

void CZQ640DebugToolDlg::showEvent(QShowEvent *event)
{
    if (!m_bInitDone)
        OnInitDialog();
    QDialog::showEvent(event);
}

bool CZQ640DebugToolDlg::OnInitDialog()
{
    m_bInitDone = true;
    UpdateData(false);  // also binds the button and list wrappers

    if (!m_pSysMenu) {
        m_pSysMenu = new QMenu(this);
        QAction *about = m_pSysMenu->addAction(QString::fromUtf8(kAboutEntry));
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
        AddLinkWindowEntry(*this, *m_pSysMenu);
        AddControlWindowEntry(*this, *m_pSysMenu);
        AddFollowEntry(*m_pSysMenu);
    }

    setWindowIcon(m_hIcon);

    for (int endpoint = 1; endpoint <= ZQ645_MAX_ENDPOINT; ++endpoint)
        m_cbEndpoint.AddString(QByteArray::number(endpoint).constData());
    m_cbEndpoint.SetCurSel(0);

    m_bReading = 0;
    m_bWriting = 0;
    m_strDownData.clear();
    m_nDownLength = 0;
    m_nUpLength = 4096;
    m_nInterval = 100;
    m_bOpened = 0;
    m_bClosing = 0;
    g_hMainDlg = this;
    m_hWriteChannel = INVALID_CHANNEL;
    m_hReadChannel = INVALID_CHANNEL;

    ScanDevices();
    UpdateData(false);
    return true;
}

void CZQ640DebugToolDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0u) != IDM_ABOUTBOX)
        return;
    CAboutDlg about(this);
    dialogSeam().execModal(about);
}

void CZQ640DebugToolDlg::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_pSysMenu)
        m_pSysMenu->popup(event->globalPos());
}

void CZQ640DebugToolDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);  // Escape ends the window
        return;
    }
    // Enter is OK everywhere, except on a push button, which it presses.
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
        button->click();
    else
        accept();
}

void CZQ640DebugToolDlg::accept()
{
    if (UpdateData(true))
        QDialog::accept();
}
