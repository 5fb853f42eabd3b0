/*
 * Registers two password dialogs and the unlock prompt in an AreaModule that is returned to the
 * caller. Each handler keeps the accessor, not the object behind it, and calls it when it runs, so
 * a null result is met at that moment.
 */
#include "tl_ui_passwords/passwords_module.h"

#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/unlock_document_dialog.h"

namespace tl::ui {

AreaModule passwordsModule(const AreaContext &context)
{
    AreaModule module;
    const auto passwords = context.parts.passwords;
    if (!passwords)
        return module;
    module.dialogs[DialogId::enableEncryption]
        = [passwords](QWidget *over, DialogRequest) -> QCoro::Task<DialogOutcome> {
        if (DocumentPasswords *p = passwords())
            showEnableEncryptionDialog(over, *p);
        co_return DialogOutcome {};
    };
    module.dialogs[DialogId::changePassword]
        = [passwords](QWidget *over, DialogRequest) -> QCoro::Task<DialogOutcome> {
        if (DocumentPasswords *p = passwords())
            showChangePasswordDialog(over, *p);
        co_return DialogOutcome {};
    };
    module.prompts[PromptId::unlock]
        = [passwords](QWidget *over, const QString &path, std::function<void(bool)> done) {
              DocumentPasswords *p = passwords();
              // With no passwords object there is nothing to show, and the caller still gets its
              // answer.
              if (!p) {
                  done(false);
                  return;
              }
              showUnlockDocumentDialog(over, *p, path, [done](bool) { done(false); });
          };
    return module;
}

} // namespace tl::ui
