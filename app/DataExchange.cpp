// Form exchange: form -> state with validation, or state -> form.
#include <QCheckBox>
#include <QLineEdit>

#include "CZQ640DebugToolDlg.h"
#include "FormLimits.h"
#include "NumberText.h"
#include "UpperCaseTextEdit.h"

namespace {
// The tool defines no title string, so its messages carry the program's name.
const char kAppName[] = "ZQ640DebugTool";
const char kNeedInteger[] = "请输入一个整数。";
const char kNeedPositive[] = "请输入一个正整数。";
const char kNeedRange[] = "请输入一个在 %1 和 %2 之间的整数。";

void Fail(QWidget *owner, QLineEdit *box, const QString &message)
{
    dialogSeam().messageBox(owner, message, QString::fromUtf8(kAppName), MessageIcon::Warning);
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
}
}  // namespace

void CZQ640DebugToolDlg::DoDataExchange(bool saveAndValidate, bool &ok)
{
    ok = true;
    // A length a worker posted comes before this exchange.
    if (saveAndValidate)
        ApplyPosted(IDC_DOWN_LENGTH);
    else
        DropPostedNumber(IDC_DOWN_LENGTH);
    auto *downLength = qobject_cast<QLineEdit *>(Control(IDC_DOWN_LENGTH));
    auto *downData = qobject_cast<UpperCaseTextEdit *>(Control(IDC_DOWN_DATA));
    auto *interval = qobject_cast<QLineEdit *>(Control(IDC_INTERVAL));
    auto *upLength = qobject_cast<QLineEdit *>(Control(IDC_UP_LENGTH));
    auto *saveFile = qobject_cast<QLineEdit *>(Control(IDC_SAVE_FILE));
    auto *random = qobject_cast<QCheckBox *>(Control(IDC_RANDOM));
    auto *saveToFile = qobject_cast<QCheckBox *>(Control(IDC_SAVE_TO_FILE));

    // Each step returns false when a read stopped at its box.
    auto signedNumber = [&](QLineEdit *box, std::atomic<int32_t> &member) {
        if (!saveAndValidate) {
            box->setText(QString::number(member.load()));
            return true;
        }
        uint32_t value = 0;
        if (!ReadNumberText(box->text(), value)) {
            Fail(this, box, QString::fromUtf8(kNeedInteger));
            return false;
        }
        member = static_cast<int32_t>(value);
        return true;
    };
    // Members count 0 unchecked, 1 checked, 2 indeterminate.
    auto checkState = [&](QCheckBox *box, std::atomic<int32_t> &member) {
        if (saveAndValidate) {
            const Qt::CheckState state = box->checkState();
            member = state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
            return;
        }
        if (member < 0 || member > 2)
            member = 0;
        box->setCheckState(member == 1   ? Qt::Checked
                           : member == 2 ? Qt::PartiallyChecked
                                         : Qt::Unchecked);
    };

    if (!signedNumber(downLength, m_nDownLength))
        return void(ok = false);

    if (saveAndValidate)
        m_strDownData = downData->windowText();
    else
        downData->setWindowText(m_strDownData);

    if (saveAndValidate) {
        uint32_t value = 0;
        if (!ReadNumberText(interval->text(), value)) {
            Fail(this, interval, QString::fromUtf8(kNeedPositive));
            return void(ok = false);
        }
        m_nInterval = value;
        if (value > MAX_DOWN_INTERVAL) {
            Fail(this, interval, QString::fromUtf8(kNeedRange).arg(0).arg(MAX_DOWN_INTERVAL));
            return void(ok = false);
        }
    } else {
        interval->setText(QString::number(m_nInterval.load()));
    }

    if (!signedNumber(upLength, m_nUpLength))
        return void(ok = false);

    if (saveAndValidate)
        m_strSaveFile = saveFile->text();
    else
        saveFile->setText(m_strSaveFile);

    m_btnDownload.Bind(this, IDC_DOWNLOAD);
    m_btnUpload.Bind(this, IDC_UPLOAD);
    checkState(random, m_bRandom);
    checkState(saveToFile, m_bSaveToFile);
    m_cbEndpoint.Bind(this, IDC_ENDPOINT);
}

bool CZQ640DebugToolDlg::UpdateData(bool saveAndValidate)
{
    bool ok = true;
    RunOnWindowThread([&] { DoDataExchange(saveAndValidate, ok); });
    return ok;
}
