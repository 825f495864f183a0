// The document's joints with the parts that run a line, capture messages,
// log events and track points. Each body here is what the document does
// before that part exists; the part replaces the body with its own.
#include "app/doc/parlo_vorn_doc.h"

// Point tracking: no point changes are kept yet.
void CParloVornDoc::ClearPointChanges() {}

// Point database ("PointList.mdb" in the settings folder).
void CParloVornDoc::OpenPointDatabase() {}
void CParloVornDoc::ClosePointDatabase() {}
void CParloVornDoc::ReloadRtuNames() {}
