#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

class QPushButton;

namespace tl {
class DocumentPasswords;
}

namespace tl::ui {

// Asks whether to protect here a document that another device of the user
// has protected. Accepted for yes.
class ProtectionOfferDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProtectionOfferDialog(QWidget *parent = nullptr);

private:
    QPushButton *m_notNow;
    QPushButton *m_protect;
};

// The first-run question whether to set up encryption for the document just
// made. Accepted for yes.
class EncryptionOptInDialog : public QDialog {
    Q_OBJECT
public:
    explicit EncryptionOptInDialog(QWidget *parent = nullptr);

private:
    QPushButton *m_later;
    QPushButton *m_setUp;
};

// Offers, once per document, to protect the open document here when
// another device protected it (DocumentPasswords::shouldOfferProtection);
// any answer is recorded in the document, and a yes opens the enable
// encryption dialog. Whether the offer was shown. Fails when the document
// cannot be read; the caller logs that and goes on. The caller never runs
// two at once.
[[nodiscard]] QCoro::Task<bool> maybeOfferProtection(QPointer<QWidget> parent, DocumentPasswords &passwords);

// The first-run opt-in; a yes opens the enable encryption dialog.
void showEncryptionOptIn(QWidget *parent, DocumentPasswords &passwords);

} // namespace tl::ui
