// An OLE attachment's object between its two forms: inside a message file
// it is a storage of its own under the attachment's storage; in the store
// (and through OpenProperty as a stream or docfile) it is the bytes of a
// compound file holding that storage as its root.
#pragma once

#include <string>

#include "platform/compound_file/storage.h"

namespace qp::mapi {

// The compound-file image of `object`: every stream, storage and storage
// class below it, with its own class on the image's root. Made through a
// temporary file that is gone on return. Throws MapiError naming `label`
// when a stream cannot be read or the image cannot be written.
std::string docfileOfStorage(com::IStorage &object, const std::string &label);

// True when `bytes` begin with a compound file's signature.
bool looksLikeDocfile(const std::string &bytes);

// Copies the compound file `docfile` whole into the empty storage
// `target` (its streams, storages and classes, the root's class onto
// `target`). Throws MapiError naming `label` when the image cannot be read
// or `target` refuses an element.
void storageFromDocfile(const std::string &docfile, com::IStorage &target, const std::string &label);

} // namespace qp::mapi
