.pragma library
// A scene's sample data (a preset's name, a drive's label) in the
// language the picture is taken in: 0 English, 1 French, 2 Spanish.
function pick(language, english, french, spanish) {
    return language === 1 ? french : language === 2 ? spanish : english
}
