// How a stage of RunUpdate ends: the run goes on to the next stage, or it
// ends there, the stage's own box (if it has one) already shown.
#ifndef MIRAST_STAGE_H
#define MIRAST_STAGE_H

enum StageOutcome { kGoOn, kRunEnds };

#endif
