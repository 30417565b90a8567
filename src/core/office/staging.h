#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "os/files.h"

namespace nv::office {

// A new private folder of ours outside every output folder (under the user's cache folder, else
// the temporary one), for what is written by name: other programs (the imaging helper, the
// office suite, Word) and writers that only take a path. Nobody else can create, swap or read
// names in it. It goes with everything in it.
class WorkFolder {
public:
    // Throws SysError when it cannot be made.
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }
    // A regular file of ours directly in the folder, opened for reading and never through a link;
    // -1 with errno set otherwise (ENOENT when nothing is there).
    int open_file(const std::string& name) const;
    // A new file of ours in the folder with these bytes. Throws SysError.
    void write_new(const std::string& name, std::string_view bytes) const;
    // The whole of open_file(name); nullopt when there is no such file of ours. Throws SysError.
    std::optional<std::string> read(const std::string& name) const;

private:
    std::string m_path;
    int m_fd = -1;
};

// The output file being written in this process: a new file in the target's folder, created
// without following a link and nameless where the system allows it, written only through its
// descriptor. commit() gives that very file the target's name; until then, and when the tool
// fails, nothing of it is left.
class OutputFile {
public:
    // Throws SysError when the file cannot be created.
    explicit OutputFile(std::string target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return static_cast<int>(m_file.handle()); }
    // A path that reaches this file and no other, for readers that take a path.
    std::string path() const;
    const std::string& target() const { return m_target; }
    // Throw SysError.
    void write_all(std::string_view bytes);
    void copy_from(int fd);
    // Names the file as the target unless something is there already. Throws SysError.
    void commit();

private:
    std::string m_target;
    os::StagingFile m_file;
};

// What is written by name for an output: temp() lies in a private WorkFolder; commit() copies it
// through descriptors into the target's folder and names it there, never over something there.
// A file starts empty; a folder's files (and subfolders) are copied into a hidden folder beside
// the target that takes the target's name when complete.
class Staged {
public:
    enum class Kind { File, Folder };
    // Throws SysError when the temporary cannot be created.
    explicit Staged(std::string target, Kind kind = Kind::File);
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    const std::string& temp() const { return m_temp; }
    const std::string& target() const { return m_target; }
    // Throws SysError.
    void commit();

private:
    std::string m_target;
    Kind m_kind;
    WorkFolder m_work;
    std::string m_name;
    std::string m_temp;
};

// A file another program writes for us (the imaging helper, Word) at path(), which does not
// exist yet, in a private WorkFolder; commit() copies it into place like a Staged file.
class HelperOutput {
public:
    // Throws SysError when the folder cannot be made.
    explicit HelperOutput(std::string target);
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
    WorkFolder m_work;
    std::string m_name;
    std::string m_path;
};

// Copies the file `name` of the work folder to the target through an OutputFile. Throws SysError.
void commit_copy(const WorkFolder& work, const std::string& name, const std::string& target);

// Writes the bytes to the target through an OutputFile. Throws SysError.
void write_file_staged(const std::string& target, std::string_view bytes);

// Reads a whole file. Throws SysError.
std::string read_file(const std::string& path);

// Size of a file, or of a folder's entries recursively; 0 when it cannot be examined.
unsigned long long size_of(const std::string& path);

// Removes a file or a folder tree, ignoring errors.
void remove_all_quiet(const std::string& path);

} // namespace nv::office
