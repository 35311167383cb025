/*
 * text_catalogue.cpp -- the French and Spanish catalogues, looked up in
 * the language in force when each text is made.
 */
#include "text_catalogue.h"

#include "texts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace {

class LanguageTranslator final : public QTranslator {
public:
    LanguageTranslator()
    {
        if (!french_.load(QStringLiteral(":/i18n/corvane_fr.qm")) ||
            !spanish_.load(QStringLiteral(":/i18n/corvane_es.qm")))
            qWarning("the French and Spanish texts are missing from the application");
    }
    QString translate(const char *context, const char *source, const char *disambiguation, int n) const override
    {
        switch (currentLanguage()) {
        case kLanguageFrench:
            return french_.translate(context, source, disambiguation, n);
        case kLanguageSpanish:
            return spanish_.translate(context, source, disambiguation, n);
        default:
            return QString();
        }
    }
    bool isEmpty() const override { return false; }

private:
    QTranslator french_, spanish_;
};

} // namespace

void installTextCatalogue()
{
    static LanguageTranslator *translator = nullptr;
    static QPointer<QCoreApplication> installedIn;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || installedIn == app)
        return;
    if (!translator)
        translator = new LanguageTranslator;
    QCoreApplication::installTranslator(translator);
    installedIn = app;
}

/* Every program that carries the catalogue has it from its application
 * object's start, before any text is made. */
Q_COREAPP_STARTUP_FUNCTION(installTextCatalogue)
