// The first-hit pass preparation and the line limits of a pass, as the frame driver calls
// them. The first-hit buffers implement these; until they exist the frame driver's interim
// definitions (frame/first_hit_factory.cpp) cover the whole window.
//
// All run on the main thread while no worker runs.
#pragma once

namespace veltra {

class RaytraceRenderer;
class CameraProjection;

// Once per job at Open: the coverage-mask tables of the first-hit buffers.
void initCoverageMaskTables();
// Every frame after the first-hit object is made or cleared: its sample bit-mask tables.
void setupSampleMaskTables(RaytraceRenderer* r);
// Every frame (pass preparation): the scratch arrays sized from the largest instance
// (draw order, face order, vertex arrays); released by freeFirstHitScratch at the frame's
// teardown and at Close (safe to call when nothing is allocated).
void allocFirstHitScratch(RaytraceRenderer* r);
void freeFirstHitScratch(RaytraceRenderer* r);
// Before the bands of a pass, with the pass's camera (the render camera or a shadow camera):
// face planes, instance boxes, screen rectangles, draw order, sceneBox and objectBounds. The
// instances are in the camera's space; r->firstHitWindow holds the render window of the pass.
void prepareFirstHitPass(RaytraceRenderer* r, CameraProjection* camera);
// The lines and columns of the pass: the whole of r->firstHitWindow when needsBackground holds
// and selectedOnly does not, otherwise narrowed to objectBounds.
int firstLine(RaytraceRenderer* r);
int lastLine(RaytraceRenderer* r);
int firstColumn(RaytraceRenderer* r);
int lastColumn(RaytraceRenderer* r);

}  // namespace veltra
