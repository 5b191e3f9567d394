#include "piege.h"

#include "runtime_error.h"
#include "system.h"
#include "tibbox.h"

#include <exception>
#include <new>

void SignalerErreurVerification(int numero, const QString& description) {
    // A transfer abandoned because the program is ending is no error to report.
    if (platform::programEnded())
        return;
    TibBox(description + QStringLiteral("\r\n(Erreur ") + QString::number(numero) +
               QStringLiteral(" dans la procédure 'VérifierMAJ')"),
           {}, QStringLiteral("Attention ! Erreur innatendue"));
}

bool EtapeVerification(const std::function<void()>& etape) {
    try {
        etape();
        return true;
    } catch (const platform::RuntimeError& e) {
        SignalerErreurVerification(e.number(), e.description());
    } catch (const std::bad_alloc&) {
        SignalerErreurVerification(platform::err::OutOfMemory,
                                   platform::standardDescription(platform::err::OutOfMemory));
    } catch (const std::exception& e) {
        SignalerErreurVerification(platform::err::InvalidCall, QString::fromLocal8Bit(e.what()));
    }
    return false;
}
