// fileResolveName: a typed name to a complete DOS path, "C:\DIR\NAME.EXT".
#include "files/file_errors.h"
#include "files/file_hints.h"
#include "files/files.h"
#include "files/host_files.h"

namespace {

// "C:" and the root's separator.
constexpr size_t ROOT_LENGTH = 3;
constexpr size_t MAX_NAME_CHARS = 8;
constexpr size_t MAX_EXTENSION_CHARS = 3;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isForbidden(char c) {
  return static_cast<unsigned char>(c) < 32 || FORBIDDEN_NAME_CHARS.find(c) != TextView::npos;
}

// The path as it grows; every character goes through append, which keeps
// it within MAX_PATH_CHARS.
class PathBuilder {
 public:
  PathBuilder(char drive, const FileNames& names) : path_{drive, ':'}, names_(names) {}

  void append(char c) {
    if (path_.size() >= MAX_PATH_CHARS)
      raiseFileError(names_, BAD_FILE_NAME,
                     "it resolves to more than " + std::to_string(MAX_PATH_CHARS) +
                         " characters, drive and directories included");
    path_ += c;
  }
  void append(TextView text) {
    for (char c : text) append(c);
  }
  bool endsInSeparator() const { return isSeparator(path_.back()); }
  bool atRoot() const { return path_.size() <= ROOT_LENGTH; }

  // ".." : the component before it goes, with its separator; the path
  // then ends in the separator in front of that component.
  void dropLastComponent() {
    if (atRoot()) raiseFileError(names_, BAD_FILE_NAME, "\"..\" would go above the root directory");
    path_.pop_back();
    while (!endsInSeparator()) path_.pop_back();
  }
  void dropTrailingSeparator() {
    if (!atRoot() && endsInSeparator()) path_.pop_back();
  }
  Text take() { return std::move(path_); }
  const FileNames& names() const { return names_; }

 private:
  Text path_;
  const FileNames& names_;
};

// A name of up to eight characters and an extension of up to three. The
// ninth character before any dot starts the extension; a second dot is bad.
[[noreturn]] void badComponent(const FileNames& names, TextView component,
                               const std::string& fault) {
  raiseFileError(names, BAD_FILE_NAME,
                 "its component \"" + hostSpelling(component) + "\" " + fault);
}

// The dot after a name that ran past eight characters: the ninth began
// the extension, so this one is a second dot.
[[noreturn]] void dotAfterLongName(const FileNames& names, TextView component) {
  const TextView name = component.substr(0, component.find('.'));
  const Text read = Text(name.substr(0, MAX_NAME_CHARS)) + "." +
                    Text(name.substr(MAX_NAME_CHARS, MAX_EXTENSION_CHARS));
  badComponent(names, component,
               "has more than " + std::to_string(MAX_NAME_CHARS) +
                   " characters before its dot: the ninth begins the extension (\"" +
                   hostSpelling(read) + "\"), so the dot typed after it is a second dot");
}

void appendNameComponent(PathBuilder& path, TextView component) {
  const FileNames& names = path.names();
  if (component.front() == '.') badComponent(names, component, "starts with a dot");
  size_t nameChars = 0;
  size_t extensionChars = 0;
  bool inExtension = false;
  bool extensionImplied = false;
  for (char c : component) {
    if (c == '.') {
      if (extensionImplied) dotAfterLongName(names, component);
      if (inExtension) badComponent(names, component, "has a second dot");
      inExtension = true;
      path.append(c);
    } else if (!inExtension && nameChars == MAX_NAME_CHARS) {
      inExtension = true;
      extensionImplied = true;
      path.append('.');
      path.append(c);
      extensionChars = 1;
    } else if (!inExtension) {
      ++nameChars;
      path.append(c);
    } else if (extensionChars < MAX_EXTENSION_CHARS) {
      ++extensionChars;
      path.append(c);
    }
  }
}

// One component and the separator typed after it (0 for none).
void appendComponent(PathBuilder& path, const Text& component, char separator) {
  if (component == ".") return;
  if (component == "..") return path.dropLastComponent();
  if (!component.empty()) appendNameComponent(path, component);
  if (separator != 0) path.append(separator);
}

void appendCurrentDirectory(PathBuilder& path, char drive) {
  Text directory;
  if (drive != HOST_DRIVE)
    raiseFileError(path.names(), DEVICE_UNAVAILABLE, "there is no drive " + characterWords(drive));
  std::string why;
  if (!hostCurrentDirectory(drive, directory, why))
    raiseFileError(path.names(), DEVICE_UNAVAILABLE, why);
  path.append('\\');
  path.append(directory);
  if (!path.endsInSeparator()) path.append('\\');
}

bool isPatternComponent(TextView path) {
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.find_first_of("*?", start) != TextView::npos;
}

}  // namespace

ResolvedName fileResolveName(TextView name) {
  const FileNames names = typedFileName(name);
  char drive = HOST_DRIVE;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperCase(name[0]);
    name.remove_prefix(2);
  }
  PathBuilder path(drive, names);
  if (name.empty() || !isSeparator(name.front())) {
    appendCurrentDirectory(path, drive);
  } else {
    path.append(name.front());
    name.remove_prefix(1);
  }
  Text component;
  for (char c : name) {
    if (isSeparator(c)) {
      appendComponent(path, component, c);
      component.clear();
    } else if (isForbidden(c)) {
      raiseFileError(names, BAD_FILE_NAME, "the character " + characterWords(c) +
                                        " cannot be in a DOS name");
    } else {
      component += upperCase(c);
    }
  }
  appendComponent(path, component, 0);
  // A name that ends in "." or ".." names the directory it leaves.
  if (component == "." || component == "..") path.dropTrailingSeparator();
  ResolvedName resolved;
  resolved.path = path.take();
  resolved.isPattern = isPatternComponent(resolved.path);
  return resolved;
}
