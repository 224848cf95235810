#include "ControlWrappers.h"

#include "CZQ640DebugToolDlg.h"

void CButton::EnableWindow(bool enable)
{
    if (m_pDialog)
        m_pDialog->EnableDlgItem(m_nId, enable);
}

int CComboBox::AddString(const char *text)
{
    return m_pDialog ? m_pDialog->ComboAddString(m_nId, text) : -1;
}

void CComboBox::SetCurSel(int index)
{
    if (m_pDialog)
        m_pDialog->ComboSetCurSel(m_nId, index);
}

int CComboBox::GetCurSel() const
{
    return m_pDialog ? m_pDialog->ComboGetCurSel(m_nId) : -1;
}
