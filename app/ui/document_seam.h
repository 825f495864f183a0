// Where the windows get their document. Today that is the stand-in
// document; the document of app/doc joins here through an adapter that
// implements IUiDocument over CParloVornDoc and hands it the host.
#pragma once

#include <memory>

#include "app/doc/doc_host.h"
#include "app/ui/ui_document.h"

std::unique_ptr<IUiDocument> CreateDocument(IDocHost& host);
