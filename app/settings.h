#pragma once
#include <QStringList>

// The eleven lines of the settings file.
struct Settings {
    QString designName;
    QString seconds = QStringLiteral("5"); // written as the field holds it
    int secondsValue = 5;                  // read: the up-down position to set
    int width = 800;
    int height = 600;
    bool keepSize = true;
    bool fileList = true;
    bool controlPanel = false;
    QString dir;
    int nummer = 0;
    int left = 0;
    int top = 0;

    QStringList lines() const;

    // Reads each line on its own: a missing or unreadable line keeps its first-run value, so one
    // damaged line never loses the others. The first failure's message goes to *problem (when
    // given and still empty).
    static Settings parse(const QStringList &lines, QString *problem);

    // A flag is true when its number is not a multiple of 256.
    static bool flag(qint32 value) { return (value & 0xFF) != 0; }
};

// The settings file as read once at start: whether it is there, its lines, and what went
// wrong reading it (empty when nothing did).
struct SettingsFile {
    bool exists = false;
    QStringList lines;
    QString problem;
    static SettingsFile read(const QString &path);
};

// Where the two files live: <config>/Vismora/Indstillinger, made one level at a time at start.
struct SettingsPaths {
    QString config;   // $XDG_CONFIG_HOME, normally ~/.config
    QString program;  // config + "/Vismora"
    QString folder;   // program + "/Indstillinger"
    QString settings; // folder + "/egenskaber.txt"
    QString recent;   // folder + "/reopendir.txt"
};
SettingsPaths settingsPaths();
