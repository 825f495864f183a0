/*
 * Makes the adapter and hands its ownership to the caller.
 */
#include "app/ui/frame/document_seam.h"

std::unique_ptr<IUiDocument> CreateDocument(IDocHost& host, const DocDialogs* dialogs) {
    return std::make_unique<CParloVornDocAdapter>(host, dialogs);
}
