// The folders the system works in on this machine. Every folder text ends
// in "/".
//  - program folder: where the running executable is (/proc/self/exe); the
//    engine, the programs and the connector plug-ins live there together;
//  - data folder: $QP_DATA_DIR, else $XDG_DATA_HOME/quorvane/, else
//    ~/.local/share/quorvane/ (the system's common "Quorvane" data folder);
//  - work folder: $TMPDIR, else /tmp/;
//  - debug folder: "debug/" inside the data folder;
//  - home folder: $HOME (the per-user application-data and documents folders).
#pragma once

#include <string>

namespace qp::platform {

class Folders {
public:
    virtual ~Folders() = default;
    virtual std::string programFolder() const = 0;
    virtual std::string dataFolder() const = 0;
    virtual std::string workFolder() const = 0;
    virtual std::string homeFolder() const = 0;
    std::string debugFolder() const { return dataFolder() + "debug/"; }
};

// Reads the environment each time it is asked, so a test that sets
// QP_DATA_DIR or HOME sees the change at once.
class EnvironmentFolders : public Folders {
public:
    std::string programFolder() const override;
    std::string dataFolder() const override;
    std::string workFolder() const override;
    std::string homeFolder() const override;
};

// Test double: fixed folders given by the test.
class FixedFolders : public Folders {
public:
    FixedFolders(std::string program, std::string data, std::string work, std::string home);
    std::string programFolder() const override { return program_; }
    std::string dataFolder() const override { return data_; }
    std::string workFolder() const override { return work_; }
    std::string homeFolder() const override { return home_; }

private:
    std::string program_, data_, work_, home_;
};

// The folders in use (EnvironmentFolders unless a test set its own).
Folders &folders();
// Replaces the folders in use; nullptr restores the environment. The caller
// keeps ownership and must keep the object alive while it is set.
void setFolders(Folders *replacement);

// Adds a final "/" when the text does not end in one (empty stays empty).
std::string withTrailingSlash(std::string folder);

} // namespace qp::platform
