// What every page of the setup wizard shares: title markup, the error line, dimmed hints and the
// theme's optional pictures.
#pragma once

#include <QString>
#include <QVariant>

class QFrame;
class QLabel;
class QUrl;
class QWidget;

namespace HVC::WizardCommon {

// The wizard's page ids; the wizard starts at the server address page.
enum Pages {
    Page_Welcome = 0,
    Page_ServerSetup = 1,
    Page_HttpCreds = 2,
    Page_Flow2AuthCreds = 3,
    Page_WebView = 4,
    Page_TermsOfService = 5,
    Page_AdvancedSetup = 6,
};

// Puts a theme picture (or, failing that, its text as rich text) into the label and shows it;
// a null label or an empty value leaves everything as it is.
void setupCustomMedia(const QVariant &media, QLabel *label);
// Rich-text templates in the theme's title colour; the caller fills the remaining "%1".
QString titleTemplate();
QString subTitleTemplate();
// The pale red error box, word-wrapped and hidden; it keeps its space while hidden.
void initErrorLabel(QLabel *errorLabel);
// Half-opaque text.
void customizeHintLabel(QLabel *label);
// Plain text, such as an address or a command-line option, as rich text that a word-wrapped
// label keeps whole on one line: escaped, with a word joiner between its characters.
QString unbreakable(const QString &text);

// The notice about the brand's platform change at the top of a page: a warning icon, the
// rich-text notice and a button that opens `link` in the browser.
QFrame *createMigrationBanner(QWidget *parent, const QString &styleSheet, const QString &notice,
    const QString &buttonText, const QUrl &link);

} // namespace HVC::WizardCommon
