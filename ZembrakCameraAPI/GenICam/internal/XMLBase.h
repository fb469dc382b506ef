#pragma once

#include <memory>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace zembrak::CameraAPI::GenICam {

// Owns one parsed XML document. Every load throws the previous document away
// and starts from a fresh one, whether or not the new load succeeds, so a
// failed load never leaves half of an old document behind.
class XMLBase {
public:
    XMLBase();
    virtual ~XMLBase();
    XMLBase(XMLBase&&) noexcept;
    XMLBase& operator=(XMLBase&&) noexcept;
    XMLBase(const XMLBase&) = delete;
    XMLBase& operator=(const XMLBase&) = delete;

    // 0 on success, -1 when the file cannot be read or does not parse. Silent.
    virtual int Open(const char* path);
    // 0 on success, -1 on a parse error, which is also reported on standard
    // output. The text is read up to its first NUL.
    virtual int OpenFromMem(std::string xml);

    // Null until the first load.
    tinyxml2::XMLDocument* Document() { return document_.get(); }
    const tinyxml2::XMLDocument* Document() const { return document_.get(); }

private:
    std::unique_ptr<tinyxml2::XMLDocument> document_;
};

}  // namespace zembrak::CameraAPI::GenICam
