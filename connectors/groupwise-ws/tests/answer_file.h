// Answers as the transport stores them, for tests that read lists without
// a server: the XML of an answer laid out one tag or text run a line.
#pragma once

#include <string>

#include "connectors/kit/xml_line_layout.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {

// Writes `xml` to `path` in the stored answer's line layout.
inline void writeLaidOutAnswer(const std::string &path, const std::string &xml) {
    connector::XmlLineLayout layout;
    std::string out;
    layout.layOut(xml, out);
    qp::test::writeFile(path, out);
}

// One folder element of a getFolderListResponse.
inline std::string folderXml(const std::string &kind, const std::string &id, const std::string &name,
                             const std::string &parent, const std::string &inner = "") {
    std::string xml =
        "<gwt:folder xsi:type=\"gwt:" + kind + "\"><gwt:id>" + id + "</gwt:id><gwt:name>" + name + "</gwt:name>";
    if (!parent.empty())
        xml += "<gwt:parent>" + parent + "</gwt:parent>";
    return xml + inner + "</gwt:folder>";
}

// A getFolderListResponse around `folders`.
inline std::string folderListXml(const std::string &folders) {
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getFolderListResponse><gwm:folders>" +
           folders +
           "</gwm:folders><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getFolderListResponse>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

} // namespace qp::gws::test
