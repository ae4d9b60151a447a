// A file layer for the run journal's SQLite database over the system's own:
// it joins the two writes of a WAL frame (its 24-byte header, then the page)
// into one write. A journal commits one small entry at a time, and each
// write is a system call: this saves one in two. The files' contents are the
// same byte for byte; only the number of writes changes.
#pragma once

namespace morvane {

// The name to give sqlite3_open_v2 for the layer (registered on first use,
// never as the default); null when it could not be registered, and the
// system's own layer serves.
const char* JournalVfsName();

}  // namespace morvane
