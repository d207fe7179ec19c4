#include "SavedEntries.h"

#include "Exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <limits>
#include <optional>
#include <string>

namespace {

constexpr char Organisation[] = "Quennetwerk";
constexpr char Application[] = "Varnbrook";
constexpr char Group[] = "LastEntries";

[[noreturn]] void InvalidDataType(const char* Name)
{
    throw ERegistryException(std::string("Invalid data type for '") + Name + "'");
}

// A whole number in the 32-bit range, written as an optional minus sign and
// decimal digits, nothing else.
std::optional<int> ParseInteger(const QString& Text)
{
    qsizetype Pos = 0;
    const bool Negative = !Text.isEmpty() && Text[0] == u'-';
    if (Negative)
        Pos = 1;
    if (Pos == Text.size())
        return std::nullopt;
    long long Value = 0;
    for (; Pos < Text.size(); ++Pos) {
        const char16_t C = Text[Pos].unicode();
        if (C < u'0' || C > u'9')
            return std::nullopt;
        Value = Value * 10 + (C - u'0');
        if (Value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (Negative)
        Value = -Value;
    if (Value < std::numeric_limits<int>::min() || Value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(Value);
}

// The integer value Name, or nothing when it is not stored. The store keeps
// text, so the text is checked: anything but a whole number is the wrong type.
std::optional<int> ReadInteger(const QSettings& Store, const char* Name)
{
    if (!Store.contains(Name))
        return std::nullopt;
    const QVariant Value = Store.value(Name);
    switch (Value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        if (const auto Number = ParseInteger(Value.toString()))
            return Number;
        break;
    default:
        break;
    }
    InvalidDataType(Name);
}

std::optional<QString> ReadString(const QSettings& Store, const char* Name)
{
    if (!Store.contains(Name))
        return std::nullopt;
    const QVariant Value = Store.value(Name);
    if (Value.typeId() != QMetaType::QString)
        InvalidDataType(Name);
    return Value.toString();
}

void ReadText(const QSettings& Store, const char* Name, QLineEdit* Edit)
{
    if (const auto Text = ReadString(Store, Name))
        Edit->setText(*Text);
}

void ReadCheck(const QSettings& Store, const char* Name, QCheckBox* Box)
{
    if (const auto Number = ReadInteger(Store, Name))
        Box->setChecked(*Number != 0);
}

// Moves Form to Pos, unless the window would then lie outside every screen
// (a monitor that has been removed since): then it goes to the middle of the
// primary screen. A window that touches any screen is placed unchanged.
void PlaceForm(QWidget* Form, QPoint Pos)
{
    const QRect Wanted(Pos, Form->frameGeometry().size());
    const QList<QScreen*> Screens = QGuiApplication::screens();
    bool Visible = Screens.isEmpty();
    for (const QScreen* Screen : Screens)
        Visible = Visible || Screen->geometry().intersects(Wanted);
    if (!Visible) {
        const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
        Pos = Area.center() - QPoint(Wanted.width() / 2, Wanted.height() / 2);
        Pos.setX(std::max(Pos.x(), Area.left()));
        Pos.setY(std::max(Pos.y(), Area.top()));
    }
    Form->move(Pos);
}

void ReadPosition(const QSettings& Store, QWidget* Form)
{
    QPoint Pos = Form->pos();
    bool Found = false;
    try {
        if (const auto Left = ReadInteger(Store, "WindowLeft")) {
            Pos.setX(*Left);
            Found = true;
        }
        if (const auto Top = ReadInteger(Store, "WindowTop")) {
            Pos.setY(*Top);
            Found = true;
        }
    } catch (...) {
        // The left edge was good, the top edge was not: the left edge counts.
        if (Found)
            PlaceForm(Form, Pos);
        throw;
    }
    if (Found)
        PlaceForm(Form, Pos);
}

void ReadProvider(const QSettings& Store, QComboBox* Box)
{
    const auto Index = ReadInteger(Store, "Provider");
    // -1 (no entry chosen) and indexes the box does not have leave it as it is.
    if (Index && *Index >= 0 && *Index < Box->count() && *Index != Box->currentIndex())
        Box->setCurrentIndex(*Index);
}

}  // namespace

void LoadSavedEntries(const TEntryControls& C)
{
    QSettings Store(QSettings::NativeFormat, QSettings::UserScope, Organisation, Application);
    const QStringList Groups = Store.childGroups();
    // First start, or a store that cannot be read: the designed state stays.
    if (Store.status() != QSettings::NoError || !Groups.contains(Group))
        return;
    Store.beginGroup(Group);
    ReadPosition(Store, C.Form);
    ReadText(Store, "Logfile", C.LogfileEdit);
    ReadProvider(Store, C.ProviderComboBox);
    ReadText(Store, "Domain", C.DomainEdit);
    ReadText(Store, "OutputFile", C.OutputFileEdit);
    ReadCheck(Store, "CompressOutput", C.CompressOutputBox);
    ReadCheck(Store, "RemoveDomain", C.RemoveDomainBox);
    ReadCheck(Store, "MixDomains", C.MixDomainsCheck);
    ReadCheck(Store, "RemoveDomainInRequest", C.RemoveDomainInRequest);
}

void StoreSavedEntries(const TEntryControls& C)
{
    QSettings Store(QSettings::NativeFormat, QSettings::UserScope, Organisation, Application);
    Store.beginGroup(Group);
    Store.setValue("WindowLeft", C.Form->x());
    Store.setValue("WindowTop", C.Form->y());
    Store.setValue("Logfile", C.LogfileEdit->text());
    Store.setValue("Provider", C.ProviderComboBox->currentIndex());
    Store.setValue("Domain", C.DomainEdit->text());
    Store.setValue("OutputFile", C.OutputFileEdit->text());
    Store.setValue("CompressOutput", C.CompressOutputBox->isChecked() ? 1 : 0);
    Store.setValue("RemoveDomain", C.RemoveDomainBox->isChecked() ? 1 : 0);
    Store.setValue("MixDomains", C.MixDomainsCheck->isChecked() ? 1 : 0);
    Store.setValue("RemoveDomainInRequest", C.RemoveDomainInRequest->isChecked() ? 1 : 0);
    Store.endGroup();
    // The values reach the disk here, all at once.
    Store.sync();
    if (Store.status() != QSettings::NoError)
        throw ERegistryException("Cannot save the last entries in \"" + Store.fileName().toStdString() + "\"");
}
