// Where the windows get their document: the document of app/doc behind the
// adapter that shows it to the windows, with the host the main frame gives it.
#pragma once

#include <memory>

#include "app/doc/doc_host.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/ui_document.h"

// The dialogs outlive the document (null: none).
std::unique_ptr<IUiDocument> CreateDocument(IDocHost& host, const DocDialogs* dialogs = nullptr);
