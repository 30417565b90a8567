#pragma once
#include <string>
#include <string_view>

namespace nv::office {

// A hidden temporary file (or folder) beside the output. It becomes the output only through
// commit(); until then, and when the tool fails, the destructor removes it, so a failed
// write never leaves a half-written file where the user looks.
class Staged {
public:
    enum class Kind { File, Folder };
    // Throws SysError when the temporary cannot be created.
    explicit Staged(std::string target, Kind kind = Kind::File);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    const std::string& temp() const { return m_temp; }
    const std::string& target() const { return m_target; }
    // Moves the temporary into place without replacing anything there. Throws SysError.
    void commit();

private:
    std::string m_target;
    std::string m_temp;
    Kind m_kind;
    bool m_committed = false;
};

// A file another program writes for us (the imaging helper, Word). It writes path(), inside a
// new private folder beside the target where nobody else can create or swap a name; commit()
// moves that file into place, never through a link and never over something there. The folder
// goes in every case.
class HelperOutput {
public:
    // Throws SysError when the folder cannot be made.
    explicit HelperOutput(std::string target);
    ~HelperOutput();
    HelperOutput(const HelperOutput&) = delete;
    HelperOutput& operator=(const HelperOutput&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    // The program left a regular file of ours at path().
    bool written() const;
    // Throws SysError.
    void commit();

private:
    std::string m_target;
    std::string m_folder;
    std::string m_path;
};

// Moves a file or folder to `to` unless something is there already. Throws SysError.
void move_noreplace(const std::string& from, const std::string& to);

// Writes the bytes to the target through a Staged file. Throws SysError.
void write_file_staged(const std::string& target, std::string_view bytes);

// Reads a whole file. Throws SysError.
std::string read_file(const std::string& path);

// Size of a file, or of a folder's entries recursively; 0 when it cannot be examined.
unsigned long long size_of(const std::string& path);

// Removes a file or a folder tree, ignoring errors.
void remove_all_quiet(const std::string& path);

} // namespace nv::office
