/*
 * Checks how an error becomes text for the user: the message an Error carries, the message drawn
 * from whatever was caught, and the final punctuation for a box or a log line. The punctuation
 * depends on the last character's code alone: above '.' (0x2E) a period is added, otherwise the
 * text stays as it is, and an empty message stays empty.
 */
#include "common/qt/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "qt_printers.h"

namespace tivalo {
namespace {

// The box's text, and the log line's where no box opens: the same but
// after a question mark.
TEST(ErrorBoxText, AppendsAPeriodOnlyAfterCharactersAboveThePeriod) {
    const struct {
        QString message;
        QString box;
        QString line;
    } cases[] = {
        {"", "", ""},
        {"Falha", "Falha.", "Falha."},
        {"Falha.", "Falha.", "Falha."},
        {"Falha!", "Falha!", "Falha!"},  // '!' 0x21
        {"100%", "100%", "100%"},        // '%' 0x25
        {"(x)", "(x)", "(x)"},           // ')' 0x29
        {"a-", "a-", "a-"},              // '-' 0x2D, just below '.'
        {"a/", "a/.", "a/."},            // '/' 0x2F, just above '.'
        {"porta 9", "porta 9.", "porta 9."},
        {"valor?", "valor?.", "valor?"},  // '?' 0x3F
        {"fim ", "fim ", "fim "},
        {"Não", "Não.", "Não."},
        {"'x' is not a valid integer value", "'x' is not a valid integer value.",
         "'x' is not a valid integer value."},
    };
    // For example, "a/" ends in 0x2F and gains a period, while "a-" ends in 0x2D and does not.
    for (const auto& c : cases) {
        EXPECT_EQ(errorBoxText(c.message), c.box) << "message: " << c.message.toStdString();
        EXPECT_EQ(errorLineText(c.message), c.line) << "message: " << c.message.toStdString();
    }
}

TEST(Error, KeepsTheMessageAndGivesItAsUtf8) {
    const Error error(u"Não foi possível"_qs);
    EXPECT_EQ(error.message(), u"Não foi possível"_qs);
    // The bytes C3 A3 are ã and C3 AD are í. Each hex escape ends where it should because 'o' and
    // 'v' are not hex digits.
    EXPECT_STREQ(error.what(), "N\xC3\xA3o foi poss\xC3\xADvel");
}

TEST(CurrentErrorMessage, GivesTheMessageOfEachKindOfException) {
    const struct {
        const char* kind;
        std::function<void()> raise;
        QString message;
    } cases[] = {
        {"Error", [] { throw Error(u"Não conectado"_qs); }, u"Não conectado"_qs},
        {"standard exception", [] { throw std::out_of_range("index 7"); }, "index 7"},
        {"anything else", [] { throw 42; }, "Unknown error"},
    };
    // The int 42 carries no message, so it gives the fixed text.
    for (const auto& c : cases) {
        QString message;
        try {
            c.raise();
        } catch (...) {
            // The call takes no argument, so it has to be made inside the handler, while the
            // exception is still the current one.
            message = currentErrorMessage();
        }
        EXPECT_EQ(message, c.message) << c.kind;
    }
}

}  // namespace
}  // namespace tivalo
