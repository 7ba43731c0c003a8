/* The marks by which the system recognises an item that it wrote itself, so
 * that a later run does not migrate it a second time. One set for every
 * connector: whatever one connector writes, every other one recognises.
 *
 *  - MigratedMarkerHeader: a whole header line (name and value, no line
 *    end) that the message builder writes into every RFC-822/MIME message
 *    it makes. The parser marks a message whose header block holds a line
 *    beginning with this text (letter case ignored) as already migrated.
 *  - MigratedMarkerBoundary: the fixed text at the start of the top-level
 *    multipart boundary that the writers hand to the message builder as
 *    their boundary seed ("<text>/0", or "<text>/00" where a connector
 *    gives a nesting level). The parser marks a message whose header lines
 *    contain this text anywhere (letter case counts) as already migrated.
 *    It holds only characters that a MIME boundary may contain, and the
 *    builder writes boundaries in double quotes because of its "=" and "/".
 *  - MigratedMarkerComment: the short text that writers of systems with an
 *    item comment property (MAPI PR_COMMENT, the EWS comment property tag
 *    0x3004, task bodies) store with the item, and their readers compare
 *    without regard to letter case.
 *  - MigratedMarkerPropertyName and MigratedMarkerPropertyValue: the private
 *    extended property that the Google calendar writer sets on every event
 *    it creates, and that the Google calendar reader compares exactly.
 *  - MigratedMarkerContactKey, MigratedMarkerContactValue: the client-data
 *    entry (key and value) that the Google contacts writer stores in every
 *    contact it creates; the Google contacts reader compares both exactly.
 *
 * The values are this system's own choice and are part of its data: items
 * already written carry them, so they never change. */
#ifndef QP_MIGRATED_MARKER_H
#define QP_MIGRATED_MARKER_H

#define MigratedMarkerHeader "X-Quorvane-Migrated: yes"
#define MigratedMarkerBoundary "=_QuorvaneMigrated"
#define MigratedMarkerComment "Quorvane migrated item"
#define MigratedMarkerPropertyName "quorvaneMigrated"
#define MigratedMarkerPropertyValue "yes"
#define MigratedMarkerContactKey "quorvaneMigrated"
#define MigratedMarkerContactValue "Quorvane migrated item"

#endif
