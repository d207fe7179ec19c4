// A temporary folder for one test, with small helpers for whole files.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Owns a fresh folder under the system temporary directory for the object's lifetime and removes
// it with its contents on destruction; copying is deleted so only one object ever removes a given
// folder.
class TTempDir {
public:
    TTempDir()
    {
        std::random_device Rd;
        // The folder name joins two random_device draws in decimal, so two tests rarely collide;
        // create_directories throws if the folder cannot be made.
        FPath = std::filesystem::temp_directory_path() / ("varnbrook-test-" + std::to_string(Rd()) + std::to_string(Rd()));
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir()
    {
        std::error_code Ec;
        // The error_code overload keeps the destructor from throwing; a folder that cannot be
        // removed is left behind silently.
        std::filesystem::remove_all(FPath, Ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // Gives the full path of Name inside the folder as a string, ready for WriteFile and ReadFile.
    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline void WriteFile(const std::string& Name, const std::string& Data)
{
    // trunc replaces any earlier content; a failed open is not reported.
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

inline std::string ReadFile(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
