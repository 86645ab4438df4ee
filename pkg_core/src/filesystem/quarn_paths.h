#pragma once

#include <memory>
#include <optional>
#include <string>

#include "file_ref.h"

namespace quarn {

// A directory field that is set exactly once and read only after it is set.
class WriteOnceDirectory {
  public:
    explicit WriteOnceDirectory(const char* name) : _name(name) {}
    void set(Directory d);         // StateError naming the field when already set
    const Directory& get() const;  // StateError naming the field when not set
    bool isSet() const { return _value.has_value(); }

  private:
    const char* _name;
    std::optional<Directory> _value;
};

// The registry of the user's and the process's well-known directories, created on the first
// request for the path separator. Creation checks that "Documents" and "Downloads" exist in the
// home directory and creates ".fonts" there; a failed creation stores nothing, so the next request
// tries again. Threads may ask for it at the same time: it is created once, and only read after.
class QuarnPaths {
  public:
    // The single registry, created on first use.
    static QuarnPaths& instance();

    const Directory& home() const { return _home.get(); }
    const Directory& tmp() const { return _tmp.get(); }
    const Directory& documents() const { return _documents.get(); }
    const Directory& downloads() const { return _downloads.get(); }
    const Directory& fonts() const { return _fonts.get(); }
    const Directory& executable() const { return _executable.get(); }

  private:
    QuarnPaths();
    void _ensureInitialized();
    void _initTmp();
    void _initHome();
    void _initDocuments();
    void _initDownloads();
    void _initFonts();
    void _initExecutable();

    WriteOnceDirectory _home{"_home"};
    WriteOnceDirectory _tmp{"_tmp"};
    WriteOnceDirectory _documents{"_documents"};
    WriteOnceDirectory _downloads{"_downloads"};
    WriteOnceDirectory _fonts{"_fonts"};
    WriteOnceDirectory _executable{"_executable"};
};

}  // namespace quarn
