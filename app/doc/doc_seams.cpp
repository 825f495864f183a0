// The document's joints with the parts that run a line, capture messages,
// log events and track points. Each body here is what the document does
// before that part exists; the part replaces the body with its own.
#include "app/doc/parlo_vorn_doc.h"

// Run control: no runner exists yet, so stopping only tells the views.
void CParloVornDoc::OnStop() { UpdateAllViews(nullptr, HINT_RUN_STOPPED); }

// Run control: without a capture store there is no capture file to switch.
BOOL CParloVornDoc::SetCapture(BOOL /*on*/) { return TRUE; }

// Run control: the runner's name for the main window's title; none runs.
CString CParloVornDoc::GetRunnerName() const { return CString(); }
