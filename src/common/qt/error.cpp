/*
 * Builds the error type and turns the exception being handled into text by rethrowing it and
 * letting the handlers sort it by type.
 */
#include "common/qt/error.h"

namespace tivalo {

Error::Error(const QString& message, const QString& reason)
    : std::runtime_error(message.toStdString()), message_(message), reason_(reason) {}

QString errorLineText(const QString& message) {
    // Without this, "Retry?" would become "Retry?.", as '?' comes after '.' in code order.
    if (!message.isEmpty() && message.back() == u'?') return message;
    return errorBoxText(message);
}

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

QString currentErrorMessage() {
    try {
        // With no exception being handled, this ends the program through std::terminate.
        throw;
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString currentErrorReason() {
    try {
        throw;
    } catch (const Error& e) {
        return e.reason();
    } catch (...) {
        return {};
    }
}

}  // namespace tivalo
