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
