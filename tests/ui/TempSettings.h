// A settings location of its own for each test, so that no test reads or
// writes the user's real last entries.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

class TTempSettings {
public:
    TTempSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir.path());
    }

    bool IsValid() const { return FDir.isValid(); }

    // The file the window's entries are stored in.
    QString StoreFile() const { return FDir.filePath(QStringLiteral("Quennetwerk/Varnbrook.conf")); }

    // Writes the store by hand, the way a user or an older program could
    // have left it.
    bool WriteStore(const QByteArray& Contents) const
    {
        if (!QDir().mkpath(FDir.filePath(QStringLiteral("Quennetwerk"))))
            return false;
        QFile File(StoreFile());
        return File.open(QIODevice::WriteOnly) && File.write(Contents) == Contents.size();
    }

private:
    QTemporaryDir FDir;
};
