#pragma once

class Group;
class RetireQueue;

// User-interface thread. Builds the group's run-time modules (modulators,
// filter, playback engine, inserts) and note-time records off to the side
// from its settings into a new run-time set, publishes it with one atomic
// store (Group::publishRuntime) and hands the replaced set, with the objects
// only it names, to retired, to be freed once no block can see them. False
// when a part failed: that part is left empty, or, for a kind this build
// does not make, keeps its present object.
bool buildGroupRuntime(Group& group, float sampleRate, RetireQueue& retired);

class Engine;

// The same for a group the engine plays, at the engine's rate and into its
// retire queue, freeing then what no block can see any more; the group's
// sounding voices take the new set over from their next block. The slot's
// form reads the instrument the render plays there (false without one).
bool rebuildGroupRuntime(Engine& engine, Group& group);
bool rebuildGroupRuntime(Engine& engine, int slot, int groupIndex);
// After a tempo change: every group of the engine's slots keeps the tempo,
// and the groups that follow it are rebuilt.
void rebuildTempoSyncedGroups(Engine& engine, float songTempo);
