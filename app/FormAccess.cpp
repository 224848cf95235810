// Form access: the one way the device core and the workers reach the
// controls. Widgets are touched on the window's thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <cstring>
#include <memory>
#include <semaphore>

#include "CZQ640DebugToolDlg.h"
#include "ReceiveView.h"
#include "UpperCaseTextEdit.h"

void CZQ640DebugToolDlg::RunOnWindowThread(const std::function<void()> &fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    // Qt's hand-over between the threads is invisible to race checkers;
    // these two atomics state the same order in our own code.
    std::atomic<bool> handedOver{false};
    std::atomic<bool> done{false};
    handedOver.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        this,
        [&] {
            (void)handedOver.load(std::memory_order_acquire);
            fn();
            done.store(true, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)done.load(std::memory_order_acquire);
}

QWidget *CZQ640DebugToolDlg::Control(int id) const
{
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void CZQ640DebugToolDlg::SetControlText(int id, const QString &text)
{
    QWidget *control = Control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText(text);
    } else if (auto *data = qobject_cast<UpperCaseTextEdit *>(control)) {
        data->setWindowText(text);
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        label->setText(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        button->setText(text);
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        combo->setEditText(text);
    } else if (control == m_pReceiveView && m_pReceiveView) {
        const QByteArray bytes = text.toUtf8();
        m_pReceiveView->clear();
        m_pReceiveView->appendText(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
}

QString CZQ640DebugToolDlg::ControlText(int id) const
{
    QWidget *control = Control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *data = qobject_cast<UpperCaseTextEdit *>(control))
        return data->windowText();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentText();
    if (control == m_pReceiveView && m_pReceiveView)
        return m_pReceiveView->toPlainText();
    return QString();
}

void CZQ640DebugToolDlg::SetDlgItemText(int id, const char *text)
{
    const QString value = QString::fromUtf8(text);
    if (PendingText *pending = PendingTotal(id); pending && id != IDC_DOWN_LENGTH) {
        if (QThread::currentThread() != thread()) {
            PostTotalText(id, value);
            return;
        }
        // A refresh still to come must show this text, not an older one.
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->text = value;
    }
    // Made again on the window's thread: a text shared between threads is
    // freed by Qt where race checkers cannot see its reference count.
    RunOnWindowThread([&] {
        DropPostedNumber(id);
        SetControlText(id, QString::fromUtf8(text));
    });
}

int CZQ640DebugToolDlg::GetDlgItemText(int id, char *buffer, int size)
{
    if (size <= 0)
        return 0;
    if (id == IDC_DOWN_DATA)
        return CopyDownDataText(buffer, size);
    QByteArray bytes;
    RunOnWindowThread([&] { bytes = LatestControlText(id).toUtf8(); });
    qsizetype count = qMin<qsizetype>(bytes.size(), size - 1);
    // Never end inside a character.
    if (count < bytes.size())
        while (count > 0 && (static_cast<unsigned char>(bytes[count]) & 0xC0) == 0x80)
            --count;
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(count));
    buffer[count] = '\0';
    return static_cast<int>(count);
}

int CZQ640DebugToolDlg::GetWindowTextLength(int id)
{
    if (id == IDC_DOWN_DATA) {
        std::lock_guard<std::mutex> hold(m_downDataLock);
        return static_cast<int>(m_downDataText.size());
    }
    int length = 0;
    RunOnWindowThread([&] { length = static_cast<int>(LatestControlText(id).toUtf8().size()); });
    return length;
}

bool CZQ640DebugToolDlg::IsDlgButtonChecked(int id)
{
    const int slot = CheckBoxSlot(id);
    return slot >= 0 && m_checkStates[static_cast<size_t>(slot)].load() != Qt::Unchecked;
}

void CZQ640DebugToolDlg::SetDlgItemInt(int id, uint32_t value)
{
    SetDlgItemText(id, QByteArray::number(value).constData());
}

void CZQ640DebugToolDlg::EnableDlgItem(int id, bool enable)
{
    RunOnWindowThread([&] {
        if (QWidget *control = Control(id))
            control->setEnabled(enable);
    });
}

int CZQ640DebugToolDlg::ComboAddString(int id, const char *text)
{
    const QString item = QString::fromUtf8(text);
    int index = -1;
    RunOnWindowThread([&] {
        if (auto *combo = qobject_cast<QComboBox *>(Control(id))) {
            combo->addItem(item);
            index = combo->count() - 1;
        }
    });
    return index;
}

void CZQ640DebugToolDlg::ComboSetCurSel(int id, int index)
{
    RunOnWindowThread([&] {
        if (auto *combo = qobject_cast<QComboBox *>(Control(id)))
            combo->setCurrentIndex(index < combo->count() ? index : -1);
    });
}

int CZQ640DebugToolDlg::ComboGetCurSel(int id)
{
    int index = -1;
    RunOnWindowThread([&] {
        if (auto *combo = qobject_cast<QComboBox *>(Control(id)))
            index = combo->currentIndex();
    });
    return index;
}

void CZQ640DebugToolDlg::AppendReceiveText(const char *text, size_t length)
{
    // The view takes appends from any thread and holds the text on return.
    m_pReceiveView->appendText(text, length);
}

void CZQ640DebugToolDlg::AppendReceivePacket(const uint8_t *bytes, size_t length)
{
    m_pReceiveView->appendPacket(bytes, length);
}

void CZQ640DebugToolDlg::ClickDlgItem(int id)
{
    RunOnWindowThread([&] {
        if (auto *button = qobject_cast<QAbstractButton *>(Control(id)))
            button->click();
    });
}

void CZQ640DebugToolDlg::ShowMessage(const char *text, const char *caption, MessageIcon icon,
                                     bool owned)
{
    if (owned || QThread::currentThread() == thread()) {
        RunOnWindowThread([&] {  // texts made on the window's thread, as in SetDlgItemText
            dialogSeam().messageBox(owned ? this : nullptr, QString::fromUtf8(text), QString::fromUtf8(caption), icon);
        });
        return;
    }
    // The caller waits here, not on the window's thread: boxes waited for
    // there nest, and one dismissed under another would hold its caller until
    // the other went too, and would hold the window's end as well.
    const auto dismissed = std::make_shared<std::binary_semaphore>(0);
    RunOnWindowThread([&] {
        dialogSeam().showBoxWithoutOwner(QString::fromUtf8(text), QString::fromUtf8(caption), icon,
                                         [dismissed] { dismissed->release(); });
    });
    dismissed->acquire();
}
