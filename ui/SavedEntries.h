// The last entries of the main window, remembered per user between runs.
//
// They live in the user's settings store (organisation "Quennetwerk",
// application "Varnbrook", group "LastEntries") as ten values, read and
// written in this order: WindowLeft, WindowTop, Logfile, Provider, Domain,
// OutputFile, CompressOutput, RemoveDomain, MixDomains, RemoveDomainInRequest.
#pragma once

class QWidget;
class QLineEdit;
class QComboBox;
class QCheckBox;

// The window and the controls whose state is remembered.
struct TEntryControls {
    QWidget* Form = nullptr;
    QLineEdit* LogfileEdit = nullptr;
    QComboBox* ProviderComboBox = nullptr;
    QLineEdit* DomainEdit = nullptr;
    QLineEdit* OutputFileEdit = nullptr;
    QCheckBox* CompressOutputBox = nullptr;
    QCheckBox* RemoveDomainBox = nullptr;
    QCheckBox* MixDomainsCheck = nullptr;
    QCheckBox* RemoveDomainInRequest = nullptr;
};

// Applies the stored values to the controls, in order. Without a store (first
// start) or with one that cannot be read, nothing changes. A missing value
// leaves its control as it is. A value of the wrong type raises
// ERegistryException "Invalid data type for 'NAME'"; the values before it
// stay applied, the ones after it are not read.
// A stored position that would put the window outside every screen is
// replaced by a place in the middle of the primary screen.
void LoadSavedEntries(const TEntryControls& Controls);

// Writes all ten values from the current state of the controls. Raises
// ERegistryException when the store cannot be written.
void StoreSavedEntries(const TEntryControls& Controls);
