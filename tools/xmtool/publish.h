// A file that appears whole or not at all. It is created in the folder of its final name, by the
// kernel with the caller's umask, unnamed where the file system can (O_TMPFILE), else under a short
// hidden name; Publish gives it its name without replacing anything (an atomic no-replace link or
// rename), or with replace, over the file there, whose permissions it keeps. Until then no other
// program sees it, and a file dropped or a process killed leaves nothing where the file system
// keeps it unnamed. A symlink at the name is written through: its target gets the file.
#pragma once

#include <string>

class OutputFile {
 public:
  enum class Kind {
    Unnamed,  // O_TMPFILE, with a hidden name where the file system cannot
    Named,    // a hidden name from the start
  };

  OutputFile() = default;
  ~OutputFile();  // drops the file unless it was published
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file for path; false with the reason (strerror's words) in error.
  bool Create(const std::string& path, std::string& error, Kind kind = Kind::Unnamed);
  int fd() const { return fd_; }
  // Publishes the file under its name and closes it. Without replace, false with nameTaken() when
  // something has the name (whatever appeared there stays as it is); false with the reason in error
  // for any other failure.
  bool Publish(bool replace, std::string& error);
  bool nameTaken() const { return taken_; }
  // The name the file is published under: path with any symlinks at its end followed.
  const std::string& finalPath() const { return final_; }

 private:
  bool LinkUnnamed(const std::string& name, std::string& error) const;
  void Drop();

  int fd_ = -1;
  std::string final_;
  std::string folder_;
  std::string hidden_;  // the hidden name while the file has one
  bool taken_ = false;
};

// Follows symlinks at the end of path (up to 40) to the name a write through it reaches; false with
// the reason in error for a loop.
bool FollowLinks(const std::string& path, std::string& resolved, std::string& error);
