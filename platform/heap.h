// Heap policy of the process.
#pragma once

// Keeps freed heap memory for reuse instead of handing it back to the
// system as soon as some is free. A port that receives frames at line
// rate builds each frame's message on its own thread and the message is
// freed on the monitor thread: returned at once, the same memory comes back
// as fresh pages, a page fault every few frames. Called when such a port
// starts; later calls change nothing.
void KeepFreedHeapForReuse();
