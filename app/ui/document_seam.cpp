/*
 * Builds the document adapter around the given host, handing over the save-path chooser.
 */
#include "app/ui/document_seam.h"

std::unique_ptr<IUiDocument> CreateDocument(IDocHost& host, SavePathChooser chooseSavePath) {
    return std::make_unique<CParloVornDocAdapter>(host, std::move(chooseSavePath));
}
