#pragma once

#include <string>

#include "../filesystem/file_ref.h"

namespace quarn {

// Operations on a file reference; they use only its path text.
class FileExtension {
  public:
    // The host's path separator. Its first read in the process creates the directory registry
    // QuarnPaths, whose failure passes to the caller.
    static std::string pathSeparator();

    // The separator that the file's own path uses ("\\" or "/").
    static std::string getPathSeparator(const File& f);

    // The last piece of the path; without its last extension when withExtension is false.
    static std::string getName(const File& f, bool withExtension = true);

    // The text after the last "." of the file name, case unchanged; empty without a ".".
    static std::string getExtension(const File& f);
    // The same extension, for a name that stands for no file on disk (a workbook held in memory):
    // it does not create the directory registry, so it needs no home folder and creates nothing.
    static std::string getExtensionOfName(const File& f);

    // The host's path separator and a file's name, as pathSeparator and getName give them, for
    // callers that do without the directory registry (a converter, a server): they need no home
    // folder and create nothing.
    static std::string hostPathSeparator();
    static std::string getNameOfPath(const File& f, bool withExtension = true);

    // directory path + separator + file path, with each doubled separator made single.
    static File withParent(const File& f, const Directory& parent);

    // Each occurrence of the separator written twice becomes one, in one left-to-right pass over
    // non-overlapping occurrences: a run of three becomes two, a run of four becomes two.
    static std::string mergeDoubledSeparators(const std::string& path,
                                              const std::string& separator);
};

}  // namespace quarn
