#include "app/ui/document_seam.h"

#include "app/ui/stand_in_document.h"

std::unique_ptr<IUiDocument> CreateDocument(IDocHost& host) { return std::make_unique<CStandInDocument>(host); }
