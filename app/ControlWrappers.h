// Thin handles on a button and a combo box of the window. They hold only
// the window and the control's number, so any thread may use them: every
// call goes through the window's form access.
#pragma once

class CZQ640DebugToolDlg;

class CButton {
public:
    // Binds once, as the framework's control exchange does; later exchanges
    // leave it, so they never write what a worker may be reading.
    void Bind(CZQ640DebugToolDlg *dialog, int id)
    {
        if (!m_pDialog) {
            m_pDialog = dialog;
            m_nId = id;
        }
    }
    void EnableWindow(bool enable);

private:
    CZQ640DebugToolDlg *m_pDialog = nullptr;
    int m_nId = 0;
};

class CComboBox {
public:
    void Bind(CZQ640DebugToolDlg *dialog, int id)  // once, as CButton::Bind
    {
        if (!m_pDialog) {
            m_pDialog = dialog;
            m_nId = id;
        }
    }
    int AddString(const char *text);
    void SetCurSel(int index);
    int GetCurSel() const;  // -1 when nothing is selected

private:
    CZQ640DebugToolDlg *m_pDialog = nullptr;
    int m_nId = 0;
};
