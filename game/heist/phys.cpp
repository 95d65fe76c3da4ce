// The heist's rigid-body services over Bullet (float build). Every body is a
// btRigidBody with a btCompoundShape whose children are our shapes, so shapes
// can come and go on a live body; a body whose only shape sits at its origin
// (a box, a capsule) collides through that shape itself, which keeps Bullet on
// its cheap convex pair paths. Bullet keeps its own objects; we keep
// generational records beside them and answer queries with our own filters.
// Bullet's memory comes from our own size-class pool (below), so stepping
// never reaches the system heap.
#include "game/heist/phys.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <BulletCollision/NarrowPhaseCollision/btContinuousConvexCollision.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/core/log.h"
#include "engine/core/trap.h"

#define PHYS_MAX_WORLDS 4
// A manifold point this close counts as touching; a touching pair stays so
// until Bullet drops its last point, so resting contacts do not flicker.
#define PHYS_TOUCH_DISTANCE 0.002f
// Solver passes per tick.
#define PHYS_SOLVER_ITERATIONS 4

enum { PHYS_SHAPE_BOX = 0, PHYS_SHAPE_HULL = 1, PHYS_SHAPE_CAPSULE = 2 };

struct phys_shape_rec_t {
    uint32_t gen;  // 0: free
    int32_t body;  // body slot
    int32_t next;  // next shape of the body in creation order, or next free slot
    uint8_t kind;
    uint8_t events;
    uint64_t user_data;
    phys_filter_t filter;
    float friction, restitution, density;
    float volume;
    float min_half_extent;
    btCollisionShape* shape;
};

struct phys_body_rec_t {
    uint32_t gen;  // 0: free
    int32_t first_shape, last_shape, shape_count;
    int32_t next_free;
    phys_body_type_t type;
    uint64_t user_data;
    uint64_t category_union, mask_union;
    float mass;
    float gravity_scale;
    uint8_t enabled, in_world, bullet, locks, enable_sleep;
    uint8_t events;  // some shape asks for begin events
    btRigidBody* rb;
    btCompoundShape* compound;
    btVector3 kin_linear, kin_angular;      // kinematic bodies move by these
    btVector3 saved_linear, saved_angular;  // velocities before the current tick
};

struct phys_pair_key_t {
    uint64_t a, b;
};

// A touching shape pair, stamped with the tick that found it. The pair tables hash their keys
// and count a slot as empty unless its stamp is the table's tick, so a table is reused every
// other tick without being cleared.
struct phys_pair_slot_t {
    phys_pair_key_t key;
    uint32_t tick;
};

struct phys_world_rec_t;

// Two bodies touch only when one of them is dynamic, and then only when each
// category is in the other's mask; objects without a record (query probes)
// are left to the query's own callback.
struct phys_pair_filter_t : public btOverlapFilterCallback {
    phys_world_rec_t* w = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
};

// Bullet predicts the motion of every dynamic body each tick, asleep or not; a sleeping body has
// no velocity and keeps its transform, so only awake ones are predicted here. On a quiet floor
// nearly every loose prop sleeps, and predicting them was the largest share of a tick.
struct phys_dyn_world_t : public btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    void predictUnconstraintMotion(btScalar dt) override {
        for (int i = 0; i < m_nonStaticRigidBodies.size(); i++) {
            btRigidBody* rb = m_nonStaticRigidBodies[i];
            if (rb->isStaticOrKinematicObject() || !rb->isActive()) continue;
            rb->applyDamping(dt);
            rb->predictIntegratedTransform(dt, rb->getInterpolationWorldTransform());
        }
    }
};

struct phys_world_rec_t {
    uint32_t id;  // 0: slot free
    phys_world_def_t def;
    btDefaultCollisionConfiguration* config;
    btCollisionDispatcher* dispatcher;
    btDbvtBroadphase* broadphase;
    btSequentialImpulseConstraintSolver* solver;
    phys_dyn_world_t* dyn;
    phys_pair_filter_t* pair_filter;
    phys_body_rec_t* bodies;
    int32_t body_high, body_free, body_count;
    phys_shape_rec_t* shapes;
    int32_t shape_high, shape_free;
    phys_contact_begin_t* events;
    int32_t event_count;
    phys_pair_slot_t* pair_tables[2];  // this tick's and the previous tick's, by the tick's parity
    uint32_t pair_mask;                // slots per table less one (a power of two less one)
    uint32_t pair_tick;
};

static struct {
    phys_world_rec_t worlds[PHYS_MAX_WORLDS];
    uint32_t next_gen;
} g_phys;

// ---- Small conversions ----------------------------------------------------------

static btVector3 bt(phys_vec3_t v) { return btVector3(v.x, v.y, v.z); }
static phys_vec3_t pv(const btVector3& v) { return phys_vec3_t{v.x(), v.y(), v.z()}; }
static btQuaternion bq(phys_quat_t q) {
    btQuaternion r(q.x, q.y, q.z, q.w);
    float len = r.length();
    if (!(len > 1e-6f)) return btQuaternion::getIdentity();
    return r / len;
}
static phys_quat_t pq(const btQuaternion& q) { return phys_quat_t{q.x(), q.y(), q.z(), q.w()}; }

static bool finite3(phys_vec3_t v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- Capsules against boxes --------------------------------------------------------------

// Squared distance from the point a + t d to the box [-h, h], t in [0, 1].
static float phys_segment_box_sq(const btVector3& a, const btVector3& d, const btVector3& h, float t) {
    float sq = 0;
    for (int k = 0; k < 3; k++) {
        float x = a[k] + t * d[k];
        float e = x < -h[k] ? x + h[k] : x > h[k] ? x - h[k] : 0.0f;
        sq += e * e;
    }
    return sq;
}

// The t in [0, 1] where the segment a + t d comes closest to the box [-h, h]. The squared distance
// is convex in t and a plain quadratic between the points where the segment crosses a face plane,
// so the least of the pieces' own minima is exact.
static float phys_segment_box_closest_t(const btVector3& a, const btVector3& d, const btVector3& h) {
    float cuts[8];
    int32_t n = 0;
    cuts[n++] = 0;
    cuts[n++] = 1;
    for (int k = 0; k < 3; k++) {
        if (d[k] == 0) continue;
        for (float face : {-h[k], h[k]}) {
            float t = (face - a[k]) / d[k];
            if (t > 0 && t < 1) cuts[n++] = t;
        }
    }
    for (int32_t i = 1; i < n; i++)
        for (int32_t j = i; j > 0 && cuts[j] < cuts[j - 1]; j--) std::swap(cuts[j], cuts[j - 1]);
    float best_t = 0, best = phys_segment_box_sq(a, d, h, 0);
    for (int32_t i = 0; i + 1 < n; i++) {
        float t0 = cuts[i], t1 = cuts[i + 1];
        if (!(t1 > t0)) continue;
        // Within the piece each axis is either inside its slab or held at one face.
        float mid = 0.5f * (t0 + t1), qa = 0, qb = 0;
        for (int k = 0; k < 3; k++) {
            float x = a[k] + mid * d[k];
            float face = x < -h[k] ? -h[k] : x > h[k] ? h[k] : NAN;
            if (std::isnan(face)) continue;
            qa += d[k] * d[k];
            qb += d[k] * (a[k] - face);
        }
        float t = qa > 0 ? std::clamp(-qb / qa, t0, t1) : t0;
        float sq = phys_segment_box_sq(a, d, h, t);
        if (sq < best) best = sq, best_t = t;
    }
    return best_t;
}

static btVector3 phys_clamp_to_box(btVector3 p, const btVector3& h) {
    p.setMax(-h);
    p.setMin(h);
    return p;
}

struct phys_capsule_box_hit_t {
    btVector3 normal;  // from the box to the capsule
    btVector3 on_box;  // on the box's surface
    float distance;    // negative when they overlap
};

// A capsule (segment a-b, radius r) against a box of core half extents h with rounded edges of
// radius m (Bullet's margin), all in the box's frame. Where the capsule's segment reaches into the
// core the pair is pushed apart along the box face that needs the least push.
static phys_capsule_box_hit_t phys_capsule_box_local(const btVector3& a, const btVector3& b, float r,
                                                     const btVector3& h, float m) {
    phys_capsule_box_hit_t hit;
    btVector3 d = b - a;
    float t = phys_segment_box_closest_t(a, d, h);
    btVector3 p = a + d * t;
    btVector3 c = phys_clamp_to_box(p, h);
    btVector3 gap = p - c;
    float len = gap.length();
    if (len > 1e-6f) {
        hit.normal = gap / len;
        hit.distance = len - r - m;
        hit.on_box = c + hit.normal * m;
        return hit;
    }
    int32_t axis = 0;
    float sign = 1, push = 1e30f;
    for (int k = 0; k < 3; k++) {
        for (float s : {-1.0f, 1.0f}) {
            float need = h[k] - std::min(s * a[k], s * b[k]);
            if (need < push) push = need, axis = k, sign = s;
        }
    }
    btVector3 deep = sign * a[axis] <= sign * b[axis] ? a : b;
    hit.normal = btVector3(0, 0, 0);
    hit.normal[axis] = sign;
    c = phys_clamp_to_box(deep, h);
    c[axis] = sign * h[axis];
    hit.distance = -push - r - m;
    hit.on_box = c + hit.normal * m;
    return hit;
}

phys_capsule_box_contact_t phys_capsule_box_contact(phys_vec3_t a, phys_vec3_t b, float radius, phys_vec3_t centre,
                                                    phys_vec3_t half_extents, phys_quat_t rotation) {
    btTransform box(bq(rotation), bt(centre));
    btTransform inv = box.inverse();
    phys_capsule_box_hit_t hit = phys_capsule_box_local(inv * bt(a), inv * bt(b), radius, bt(half_extents), 0);
    return phys_capsule_box_contact_t{pv(box.getBasis() * hit.normal), pv(box * hit.on_box), hit.distance};
}

// Bullet's general convex pair path (GJK) was a third of a quiet floor's step, for the few
// capsules (the heroine, the NPCs) standing on and leaning against boxes. This pass finds the same
// closest points directly and keeps Bullet's manifold rules: one point a tick, kept while within
// the breaking threshold.
struct phys_capsule_box_algo_t : public btActivatingCollisionAlgorithm {
    btPersistentManifold* manifold = nullptr;
    bool own = false;
    bool box_first;

    phys_capsule_box_algo_t(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* w0,
                            const btCollisionObjectWrapper* w1, bool box_first)
        : btActivatingCollisionAlgorithm(ci, w0, w1), manifold(ci.m_manifold), box_first(box_first) {
        if (!manifold && m_dispatcher->needsCollision(w0->getCollisionObject(), w1->getCollisionObject())) {
            manifold = m_dispatcher->getNewManifold(w0->getCollisionObject(), w1->getCollisionObject());
            own = true;
        }
    }
    ~phys_capsule_box_algo_t() override {
        if (own && manifold) m_dispatcher->releaseManifold(manifold);
    }

    void processCollision(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
                          const btDispatcherInfo&, btManifoldResult* out) override {
        if (!manifold) return;
        out->setPersistentManifold(manifold);
        const btCollisionObjectWrapper* cw = box_first ? w1 : w0;
        const btCollisionObjectWrapper* bw = box_first ? w0 : w1;
        const btCapsuleShape* cap = static_cast<const btCapsuleShape*>(cw->getCollisionShape());
        const btBoxShape* box = static_cast<const btBoxShape*>(bw->getCollisionShape());
        btVector3 axis(0, 0, 0);
        axis[cap->getUpAxis()] = cap->getHalfHeight();
        const btTransform& ct = cw->getWorldTransform();
        const btTransform& bx = bw->getWorldTransform();
        btTransform to_box = bx.inverse() * ct;
        phys_capsule_box_hit_t hit = phys_capsule_box_local(to_box * -axis, to_box * axis, cap->getRadius(),
                                                            box->getHalfExtentsWithoutMargin(), box->getMargin());
        if (hit.distance < manifold->getContactBreakingThreshold() + out->m_closestPointDistanceThreshold) {
            btVector3 n = bx.getBasis() * hit.normal;
            btVector3 on_box = bx * hit.on_box;
            // The result wants the normal on its second object and the point on it.
            if (box_first)
                out->addContactPoint(-n, on_box + n * hit.distance, hit.distance);
            else
                out->addContactPoint(n, on_box, hit.distance);
        }
        if (own) out->refreshContactPoints();
    }

    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override {
        return 1;
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override {
        if (manifold && own) manifolds.push_back(manifold);
    }

    struct create_t : public btCollisionAlgorithmCreateFunc {
        bool box_first;
        explicit create_t(bool box_first) : box_first(box_first) {}
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                       const btCollisionObjectWrapper* w0,
                                                       const btCollisionObjectWrapper* w1) override {
            void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(phys_capsule_box_algo_t));
            return new (mem) phys_capsule_box_algo_t(ci, w0, w1, box_first);
        }
    };
};

static phys_capsule_box_algo_t::create_t g_capsule_box(false), g_box_capsule(true);

static uint32_t phys_new_gen(void) {
    g_phys.next_gen++;
    if (g_phys.next_gen == 0) g_phys.next_gen = 1;
    return g_phys.next_gen;
}

// Object ids: bits 0-23 slot + 1, bits 24-31 world slot + 1, bits 32-63 generation.
static uint64_t phys_make_id(int32_t world_slot, int32_t slot, uint32_t gen) {
    return (uint64_t)gen << 32 | (uint64_t)(world_slot + 1) << 24 | (uint64_t)(slot + 1);
}

static phys_world_rec_t* phys_world_get(phys_world_id_t id) {
    uint32_t slot = id & 0xFF;
    if (id == 0 || slot == 0 || slot > PHYS_MAX_WORLDS) return nullptr;
    phys_world_rec_t* w = &g_phys.worlds[slot - 1];
    return w->id == id ? w : nullptr;
}

static phys_world_rec_t* phys_world_of(uint64_t id) {
    uint32_t ws = (uint32_t)(id >> 24) & 0xFF;
    if (ws == 0 || ws > PHYS_MAX_WORLDS) return nullptr;
    phys_world_rec_t* w = &g_phys.worlds[ws - 1];
    return w->id != 0 ? w : nullptr;
}

static phys_body_rec_t* phys_body_lookup(phys_body_id_t id, phys_world_rec_t** out_w) {
    phys_world_rec_t* w = phys_world_of(id);
    if (!w) return nullptr;
    int32_t slot = (int32_t)(id & 0xFFFFFF) - 1;
    if (slot < 0 || slot >= w->body_high) return nullptr;
    phys_body_rec_t* b = &w->bodies[slot];
    if (b->gen == 0 || b->gen != (uint32_t)(id >> 32)) return nullptr;
    if (out_w) *out_w = w;
    return b;
}

static phys_shape_rec_t* phys_shape_lookup(phys_shape_id_t id, phys_world_rec_t** out_w) {
    phys_world_rec_t* w = phys_world_of(id);
    if (!w) return nullptr;
    int32_t slot = (int32_t)(id & 0xFFFFFF) - 1;
    if (slot < 0 || slot >= w->shape_high) return nullptr;
    phys_shape_rec_t* s = &w->shapes[slot];
    if (s->gen == 0 || s->gen != (uint32_t)(id >> 32)) return nullptr;
    if (out_w) *out_w = w;
    return s;
}

static phys_body_rec_t* phys_body_need(phys_body_id_t id, const char* op, phys_world_rec_t** out_w = nullptr) {
    phys_body_rec_t* b = phys_body_lookup(id, out_w);
    if (!b) ov_trap("%s: invalid body id 0x%016llx", op, (unsigned long long)id);
    return b;
}

static phys_shape_rec_t* phys_shape_need(phys_shape_id_t id, const char* op, phys_world_rec_t** out_w = nullptr) {
    phys_shape_rec_t* s = phys_shape_lookup(id, out_w);
    if (!s) ov_trap("%s: invalid shape id 0x%016llx", op, (unsigned long long)id);
    return s;
}

static int32_t phys_world_slot(const phys_world_rec_t* w) { return (int32_t)(w - g_phys.worlds); }

static phys_body_id_t phys_body_id_of(phys_world_rec_t* w, int32_t slot) {
    return phys_make_id(phys_world_slot(w), slot, w->bodies[slot].gen);
}

static phys_shape_id_t phys_shape_id_of(phys_world_rec_t* w, int32_t slot) {
    return phys_make_id(phys_world_slot(w), slot, w->shapes[slot].gen);
}

// Shape slot of a compound child (or of a body's own single shape), or -1.
static int32_t phys_child_shape(const btCollisionObject* obj, int32_t child) {
    const btCollisionShape* cs = obj->getCollisionShape();
    if (!cs) return -1;
    if (!cs->isCompound()) return obj->getUserIndex() >= 0 ? cs->getUserIndex() : -1;
    const btCompoundShape* c = static_cast<const btCompoundShape*>(cs);
    if (child < 0 || child >= c->getNumChildShapes()) return -1;
    return c->getChildShape(child)->getUserIndex();
}

bool phys_pair_filter_t::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
    const btCollisionObject* o0 = (const btCollisionObject*)p0->m_clientObject;
    const btCollisionObject* o1 = (const btCollisionObject*)p1->m_clientObject;
    int32_t i0 = o0->getUserIndex(), i1 = o1->getUserIndex();
    if (i0 < 0 || i1 < 0) return true;
    const phys_body_rec_t* a = &w->bodies[i0];
    const phys_body_rec_t* b = &w->bodies[i1];
    if (a->type != PHYS_DYNAMIC && b->type != PHYS_DYNAMIC) return false;
    return (a->category_union & b->mask_union) != 0 && (b->category_union & a->mask_union) != 0;
}

// ---- Body state helpers -----------------------------------------------------------

static void phys_body_refresh_filter(phys_world_rec_t* w, phys_body_rec_t* b) {
    b->category_union = 0;
    b->mask_union = 0;
    b->events = 0;
    for (int32_t s = b->first_shape; s >= 0; s = w->shapes[s].next) {
        b->category_union |= w->shapes[s].filter.category;
        b->mask_union |= w->shapes[s].filter.mask;
        b->events |= w->shapes[s].events;
    }
}

static void phys_body_refresh_material(phys_world_rec_t* w, phys_body_rec_t* b) {
    // Bullet keeps friction per object: the body's first shape decides.
    if (b->first_shape >= 0) {
        b->rb->setFriction(w->shapes[b->first_shape].friction);
        b->rb->setRestitution(w->shapes[b->first_shape].restitution);
    }
    float min_half = 1e30f;
    for (int32_t s = b->first_shape; s >= 0; s = w->shapes[s].next)
        min_half = std::min(min_half, w->shapes[s].min_half_extent);
    if (b->type == PHYS_DYNAMIC && min_half < 1e29f) {
        // Continuous collision once a body moves more than half its thinnest
        // extent in one tick, swept as a sphere a little smaller than that. A
        // slower body is still caught by the discrete pass before its centre
        // crosses a surface, and a quarter of the extent swept most tumbling
        // props every tick.
        b->rb->setCcdMotionThreshold(min_half);
        b->rb->setCcdSweptSphereRadius(min_half * 0.8f);
    } else {
        b->rb->setCcdMotionThreshold(0);
        b->rb->setCcdSweptSphereRadius(0);
    }
}

static void phys_body_apply_mass(phys_world_rec_t* w, phys_body_rec_t* b) {
    if (b->type != PHYS_DYNAMIC) {
        b->mass = 0;
        b->rb->setMassProps(0, btVector3(0, 0, 0));
        b->rb->updateInertiaTensor();
        return;
    }
    float mass = 0;
    for (int32_t s = b->first_shape; s >= 0; s = w->shapes[s].next) mass += w->shapes[s].density * w->shapes[s].volume;
    if (!(mass > 0)) mass = 1.0f;
    b->mass = mass;
    btVector3 inertia(0, 0, 0);
    if (b->compound->getNumChildShapes() > 0) b->compound->calculateLocalInertia(mass, inertia);
    b->rb->setMassProps(mass, inertia);
    b->rb->updateInertiaTensor();
}

static void phys_body_apply_flags(phys_world_rec_t* w, phys_body_rec_t* b) {
    int flags = b->rb->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (b->type == PHYS_STATIC) flags |= btCollisionObject::CF_STATIC_OBJECT;
    if (b->type == PHYS_KINEMATIC) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    b->rb->setCollisionFlags(flags);
    btVector3 lin(b->locks & PHYS_LOCK_LINEAR_X ? 0 : 1, b->locks & PHYS_LOCK_LINEAR_Y ? 0 : 1,
                  b->locks & PHYS_LOCK_LINEAR_Z ? 0 : 1);
    btVector3 ang(b->locks & PHYS_LOCK_ANGULAR_X ? 0 : 1, b->locks & PHYS_LOCK_ANGULAR_Y ? 0 : 1,
                  b->locks & PHYS_LOCK_ANGULAR_Z ? 0 : 1);
    b->rb->setLinearFactor(lin);
    b->rb->setAngularFactor(ang);
    bool sleep = b->enable_sleep && w->def.enable_sleep;
    int state = b->rb->getActivationState();
    if (!sleep) {
        b->rb->forceActivationState(DISABLE_DEACTIVATION);
    } else if (state == DISABLE_DEACTIVATION) {
        b->rb->forceActivationState(ACTIVE_TAG);
    }
}

// A body with one shape at its origin collides through that shape; any other
// body through its compound. Call while the body is out of Bullet's world.
static void phys_body_choose_shape(phys_world_rec_t* w, phys_body_rec_t* b) {
    btCollisionShape* use = b->compound;
    if (b->shape_count == 1 && b->compound->getNumChildShapes() == 1) {
        const btTransform& t = b->compound->getChildTransform(0);
        if (t.getOrigin().fuzzyZero() && t.getRotation() == btQuaternion::getIdentity())
            use = w->shapes[b->first_shape].shape;
    }
    if (b->rb->getCollisionShape() != use) b->rb->setCollisionShape(use);
}

// A body sits in Bullet's world while enabled and holding at least one shape
// (an empty compound has no bounds for the broad phase).
static void phys_body_sync_world(phys_world_rec_t* w, phys_body_rec_t* b) {
    bool want = b->enabled && b->shape_count > 0;
    if (want == (bool)b->in_world) return;
    if (want) {
        int state = b->rb->getActivationState();
        w->dyn->addRigidBody(b->rb);
        b->rb->setGravity(w->dyn->getGravity() * b->gravity_scale);
        // addRigidBody may wake the body; keep the state it had.
        if (state == ISLAND_SLEEPING) b->rb->forceActivationState(ISLAND_SLEEPING);
        b->in_world = 1;
    } else {
        w->dyn->removeRigidBody(b->rb);
        b->in_world = 0;
    }
}

static void phys_body_reinsert(phys_world_rec_t* w, phys_body_rec_t* b) {
    if (b->in_world) {
        w->dyn->removeRigidBody(b->rb);
        b->in_world = 0;
    }
    phys_body_sync_world(w, b);
}

// ---- Tick callbacks ---------------------------------------------------------------

static void phys_pre_tick(btDynamicsWorld* dyn, btScalar) {
    phys_world_rec_t* w = (phys_world_rec_t*)dyn->getWorldUserInfo();
    for (int32_t i = 0; i < w->body_high; i++) {
        phys_body_rec_t* b = &w->bodies[i];
        if (b->gen == 0 || !b->in_world) continue;
        if (b->type == PHYS_KINEMATIC) {
            b->rb->setLinearVelocity(b->kin_linear);
            b->rb->setAngularVelocity(b->kin_angular);
            if (!b->kin_linear.fuzzyZero() || !b->kin_angular.fuzzyZero()) b->rb->activate(true);
        } else if (b->type == PHYS_DYNAMIC && b->locks) {
            // Bullet's factors only scale forces and impulses; a velocity set
            // directly must lose its locked parts too.
            b->rb->setLinearVelocity(b->rb->getLinearVelocity() * b->rb->getLinearFactor());
            b->rb->setAngularVelocity(b->rb->getAngularVelocity() * b->rb->getAngularFactor());
        }
        b->saved_linear = b->type == PHYS_STATIC ? btVector3(0, 0, 0) : b->rb->getLinearVelocity();
        b->saved_angular = b->type == PHYS_STATIC ? btVector3(0, 0, 0) : b->rb->getAngularVelocity();
    }
}

static uint32_t phys_pair_hash(const phys_world_rec_t* w, phys_pair_key_t k) {
    uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ (k.b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    return (uint32_t)(h >> 32) & w->pair_mask;
}

// The slot holding k in the table of the given tick, or the empty slot where it would go.
static phys_pair_slot_t* phys_pair_find(phys_world_rec_t* w, uint32_t tick, phys_pair_key_t k) {
    phys_pair_slot_t* table = w->pair_tables[tick & 1];
    uint32_t i = phys_pair_hash(w, k);
    while (table[i].tick == tick && (table[i].key.a != k.a || table[i].key.b != k.b)) i = (i + 1) & w->pair_mask;
    return &table[i];
}

static btVector3 phys_point_velocity(const phys_body_rec_t* b, const btVector3& p) {
    btVector3 r = p - b->rb->getCenterOfMassPosition();
    return b->saved_linear + b->saved_angular.cross(r);
}

static void phys_post_tick(btDynamicsWorld* dyn, btScalar dt) {
    phys_world_rec_t* w = (phys_world_rec_t*)dyn->getWorldUserInfo();
    // Kinematic bodies move by their velocity; Bullet leaves them in place.
    for (int32_t i = 0; i < w->body_high; i++) {
        phys_body_rec_t* b = &w->bodies[i];
        if (b->gen == 0 || !b->in_world || b->type != PHYS_KINEMATIC) continue;
        if (b->kin_linear.fuzzyZero() && b->kin_angular.fuzzyZero()) continue;
        btTransform next;
        btTransformUtil::integrateTransform(b->rb->getWorldTransform(), b->kin_linear, b->kin_angular, dt, next);
        b->rb->setWorldTransform(next);
        b->rb->setInterpolationWorldTransform(next);
        w->dyn->updateSingleAabb(b->rb);
    }

    // Begin events: a shape pair touching now that did not touch the tick before.
    if (w->pair_tick == UINT32_MAX) {
        // Stamps would wrap round to those of never-used slots, whose probes never end: start the
        // tables over. Pairs touching then may begin again, once in half a year of ticks.
        for (int32_t t = 0; t < 2; t++)
            memset((void*)w->pair_tables[t], 0, ((size_t)w->pair_mask + 1) * sizeof(phys_pair_slot_t));
        w->pair_tick = 1;
    }
    uint32_t tick = ++w->pair_tick;
    int32_t cur = 0;
    int32_t cap = w->def.max_contact_pairs;
    int32_t manifolds = w->dispatcher->getNumManifolds();
    for (int32_t m = 0; m < manifolds; m++) {
        btPersistentManifold* man = w->dispatcher->getManifoldByIndexInternal(m);
        int32_t n = man->getNumContacts();
        if (n == 0) continue;
        const btCollisionObject* o0 = man->getBody0();
        const btCollisionObject* o1 = man->getBody1();
        int32_t b0 = o0->getUserIndex(), b1 = o1->getUserIndex();
        if (b0 < 0 || b1 < 0) continue;
        // A pair neither of whose bodies asks for events can never begin one: it is not tracked.
        if (!w->bodies[b0].events && !w->bodies[b1].events) continue;
        int32_t deepest = 0;
        for (int32_t p = 1; p < n; p++)
            if (man->getContactPoint(p).getDistance() < man->getContactPoint(deepest).getDistance()) deepest = p;
        const btManifoldPoint& pt = man->getContactPoint(deepest);
        int32_t s0 = phys_child_shape(o0, pt.m_index0), s1 = phys_child_shape(o1, pt.m_index1);
        if (s0 < 0 || s1 < 0) continue;
        phys_shape_id_t id0 = phys_shape_id_of(w, s0), id1 = phys_shape_id_of(w, s1);
        phys_pair_key_t key = id0 < id1 ? phys_pair_key_t{id0, id1} : phys_pair_key_t{id1, id0};
        bool was = phys_pair_find(w, tick - 1, key)->tick == tick - 1;
        bool touching = was || pt.getDistance() <= PHYS_TOUCH_DISTANCE;
        if (!touching) continue;
        phys_pair_slot_t* slot = phys_pair_find(w, tick, key);
        if (slot->tick == tick) {
            // another manifold of the same shape pair
        } else if (cur < cap) {
            *slot = phys_pair_slot_t{key, tick};
            cur++;
        } else {
            ov_log(OV_LOG_WARN, "core", "phys_world_step: contact pair table full -- increase max_contact_pairs");
        }
        if (was) continue;
        if (!w->shapes[s0].events && !w->shapes[s1].events) continue;
        // Normal from shape 0 to shape 1; Bullet's normal points from 1 to 0.
        btVector3 normal = -pt.m_normalWorldOnB;
        btVector3 point = (pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f;
        btVector3 rel = phys_point_velocity(&w->bodies[b0], point) - phys_point_velocity(&w->bodies[b1], point);
        float approach = rel.dot(normal);
        if (!(approach > 0)) continue;  // separating pairs say nothing
        bool seen = false;
        for (int32_t e = 0; e < w->event_count && !seen; e++) {
            const phys_contact_begin_t* ev = &w->events[e];
            seen = (ev->shape_a == id0 && ev->shape_b == id1) || (ev->shape_a == id1 && ev->shape_b == id0);
        }
        if (seen) continue;
        if (w->event_count >= w->def.max_contact_events) {
            ov_log(OV_LOG_WARN, "core", "phys_world_step: contact event table full -- increase max_contact_events");
            continue;
        }
        w->events[w->event_count++] = phys_contact_begin_t{id0, id1, pv(point), pv(normal), approach};
    }
}


// ---- Bullet's memory ----------------------------------------------------------------

// Bullet asks for memory on the first touch of a pair (algorithms, child arrays, pair-cache
// growth), when broad-phase leaves move between its trees and when solver arrays grow. Every
// request is served from power-of-two classes carved out of blocks reserved when a world is
// created; freed blocks go back to their class, so once a floor has run a step the library
// reuses what it had and the frame makes no heap call.
#define PHYS_HEAP_HEADER 16
#define PHYS_HEAP_MIN_CLASS 5       // 32 bytes
#define PHYS_HEAP_MAX_CLASS 24      // 16 MB; larger requests go to the system heap
#define PHYS_HEAP_MAX_BLOCKS 64
#define PHYS_HEAP_MAGIC 0x50485950u
#define PHYS_HEAP_SYSTEM 0xFFu

struct phys_heap_block_t {
    char* base;
    size_t size, used;
};

static struct {
    bool installed;
    void* free_list[PHYS_HEAP_MAX_CLASS + 1];
    phys_heap_block_t blocks[PHYS_HEAP_MAX_BLOCKS];
    int32_t block_count;
    phys_heap_stats_t stats;
} g_phys_heap;

static int32_t phys_heap_class(size_t total) {
    int32_t c = PHYS_HEAP_MIN_CLASS;
    while (((size_t)1 << c) < total) c++;
    return c;
}

// A block of at least bytes from the system heap; counted, since a step must never need one.
static void phys_heap_reserve(size_t bytes) {
    OV_CHECK(g_phys_heap.block_count < PHYS_HEAP_MAX_BLOCKS, "phys heap: block table full");
    char* base = (char*)malloc(bytes);
    OV_CHECK(base, "phys heap: out of memory reserving %zu bytes", bytes);
    g_phys_heap.stats.system_calls++;
    g_phys_heap.stats.reserved_bytes += bytes;
    g_phys_heap.blocks[g_phys_heap.block_count++] = phys_heap_block_t{base, bytes, 0};
}

// What the block being carved has left; the ends of earlier blocks are never carved again.
static size_t phys_heap_spare(void) {
    if (g_phys_heap.block_count == 0) return 0;
    const phys_heap_block_t* b = &g_phys_heap.blocks[g_phys_heap.block_count - 1];
    return b->size - b->used;
}

static void* phys_heap_alloc(size_t size, int alignment) {
    OV_CHECK(alignment > 0 && alignment <= PHYS_HEAP_HEADER, "phys heap: alignment %d", alignment);
    g_phys_heap.stats.requests++;
    size_t total = size + PHYS_HEAP_HEADER;
    uint32_t* header;
    if (total > ((size_t)1 << PHYS_HEAP_MAX_CLASS)) {
        header = (uint32_t*)malloc(total);
        OV_CHECK(header, "phys heap: out of memory for %zu bytes", size);
        g_phys_heap.stats.system_calls++;
        header[1] = PHYS_HEAP_SYSTEM;
    } else {
        int32_t c = phys_heap_class(total);
        size_t bytes = (size_t)1 << c;
        void* p = g_phys_heap.free_list[c];
        if (p) {
            g_phys_heap.free_list[c] = *(void**)((char*)p + PHYS_HEAP_HEADER);
            header = (uint32_t*)p;
        } else {
            if (phys_heap_spare() < bytes) phys_heap_reserve(std::max(bytes, (size_t)8 << 20));
            phys_heap_block_t* b = &g_phys_heap.blocks[g_phys_heap.block_count - 1];
            header = (uint32_t*)(b->base + b->used);
            b->used += bytes;
        }
        header[1] = (uint32_t)c;
    }
    header[0] = PHYS_HEAP_MAGIC;
    return (char*)header + PHYS_HEAP_HEADER;
}

static void phys_heap_free(void* p) {
    if (!p) return;
    uint32_t* header = (uint32_t*)((char*)p - PHYS_HEAP_HEADER);
    OV_CHECK(header[0] == PHYS_HEAP_MAGIC, "phys heap: freeing memory it never gave");
    uint32_t c = header[1];
    if (c == PHYS_HEAP_SYSTEM) {
        free(header);
        return;
    }
    OV_CHECK(c >= PHYS_HEAP_MIN_CLASS && c <= PHYS_HEAP_MAX_CLASS, "phys heap: bad block class %u", c);
    *(void**)p = g_phys_heap.free_list[c];
    g_phys_heap.free_list[c] = header;
}

// Installed before the first Bullet object exists, and kept: blocks outlive worlds, so the next
// floor reuses them.
static void phys_heap_install(size_t reserve) {
    if (!g_phys_heap.installed) {
        btAlignedAllocSetCustomAligned(phys_heap_alloc, phys_heap_free);
        g_phys_heap.installed = true;
    }
    if (phys_heap_spare() < reserve) phys_heap_reserve(reserve);
}

phys_heap_stats_t phys_heap_stats(void) {
    phys_heap_stats_t s = g_phys_heap.stats;
    s.spare_bytes = phys_heap_spare();
    return s;
}

// ---- World ------------------------------------------------------------------------

phys_world_def_t phys_default_world_def(void) {
    phys_world_def_t d;
    memset(&d, 0, sizeof d);
    d.gravity = phys_vec3_t{0, -10, 0};
    d.restitution_threshold = 1.0f;
    d.enable_sleep = 1;
    d.max_bodies = 4096;
    d.max_shapes = 8192;
    d.max_contact_events = 1024;
    d.max_contact_pairs = 8192;
    return d;
}

phys_world_id_t phys_create_world(const phys_world_def_t* def) {
    OV_CHECK(def, "phys_create_world: def is null");
    OV_CHECK(def->max_bodies > 0 && def->max_bodies <= 0xFFFFFF && def->max_shapes > 0 && def->max_shapes <= 0xFFFFFF &&
                 def->max_contact_events > 0 && def->max_contact_pairs > 0 && def->max_contact_pairs <= 0xFFFFFF,
             "phys_create_world: capacities out of range");
    OV_CHECK(finite3(def->gravity), "phys_create_world: gravity is not finite");
    int32_t slot = -1;
    for (int32_t i = 0; i < PHYS_MAX_WORLDS && slot < 0; i++)
        if (g_phys.worlds[i].id == 0) slot = i;
    if (slot < 0) {
        ov_log_printf(OV_LOG_ERROR, "core", "phys_create_world: world table full -- destroy the previous world first");
        return 0;
    }
    phys_world_rec_t* w = &g_phys.worlds[slot];
    w->def = *def;
    w->bodies = (phys_body_rec_t*)calloc((size_t)def->max_bodies, sizeof(phys_body_rec_t));
    w->shapes = (phys_shape_rec_t*)calloc((size_t)def->max_shapes, sizeof(phys_shape_rec_t));
    w->events = (phys_contact_begin_t*)calloc((size_t)def->max_contact_events, sizeof(phys_contact_begin_t));
    // At most half full, so probes stay short.
    uint32_t pair_slots = 1;
    while (pair_slots < 2 * (uint32_t)def->max_contact_pairs) pair_slots *= 2;
    for (int32_t t = 0; t < 2; t++)
        w->pair_tables[t] = (phys_pair_slot_t*)calloc(pair_slots, sizeof(phys_pair_slot_t));
    w->pair_mask = pair_slots - 1;
    OV_CHECK(w->bodies && w->shapes && w->events && w->pair_tables[0] && w->pair_tables[1],
             "phys_create_world: out of memory");
    w->body_high = w->body_count = 0;
    w->body_free = -1;
    w->shape_high = 0;
    w->shape_free = -1;
    w->event_count = 0;
    w->pair_tick = 1;  // no slot carries the stamps of the first tick or the one before it

    // Bullet's own pools (manifolds, pair algorithms) and our blocks behind the
    // rest, sized from the world's body capacity before Bullet builds anything.
    phys_heap_install(((size_t)16 << 20) + (size_t)def->max_bodies * 2048);
    btDefaultCollisionConstructionInfo cci;
    cci.m_defaultMaxPersistentManifoldPoolSize = std::max(1024, def->max_bodies);
    cci.m_defaultMaxCollisionAlgorithmPoolSize = std::max(1024, def->max_bodies);
    w->config = new btDefaultCollisionConfiguration(cci);
    w->dispatcher = new btCollisionDispatcher(w->config);
    w->dispatcher->registerCollisionCreateFunc(CAPSULE_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &g_capsule_box);
    w->dispatcher->registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE, &g_box_capsule);
    w->broadphase = new btDbvtBroadphase();
    w->solver = new btSequentialImpulseConstraintSolver();
    w->dyn = new phys_dyn_world_t(w->dispatcher, w->broadphase, w->solver, w->config);
    w->pair_filter = new phys_pair_filter_t();
    w->pair_filter->w = w;
    w->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(w->pair_filter);
    w->dyn->setGravity(bt(def->gravity));
    w->dyn->getSolverInfo().m_restitutionVelocityThreshold = def->restitution_threshold;
    // Push overlaps apart by position only: Bullet's default velocity
    // correction of shallow overlaps makes resting boxes hop and re-touch.
    w->dyn->getSolverInfo().m_splitImpulse = 1;
    w->dyn->getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
    // Four ticks a step already give each contact sixteen passes; Bullet's ten per tick were a
    // fifth of what a room of tumbling props cost.
    w->dyn->getSolverInfo().m_numIterations = PHYS_SOLVER_ITERATIONS;
    // Static and sleeping bodies keep their bounds until we move them.
    w->dyn->setForceUpdateAllAabbs(false);
    w->dyn->setInternalTickCallback(phys_pre_tick, w, true);
    w->dyn->setInternalTickCallback(phys_post_tick, w, false);
    w->id = (phys_new_gen() & 0xFFFFFF) << 8 | (uint32_t)(slot + 1);
    if ((w->id >> 8) == 0) w->id |= 1u << 8;
    return w->id;
}

static void phys_free_body_objects(phys_world_rec_t* w, phys_body_rec_t* b) {
    if (b->in_world) w->dyn->removeRigidBody(b->rb);
    b->in_world = 0;
    for (int32_t s = b->first_shape; s >= 0;) {
        phys_shape_rec_t* sr = &w->shapes[s];
        int32_t next = sr->next;
        delete sr->shape;
        memset(sr, 0, sizeof *sr);
        sr->next = w->shape_free;
        w->shape_free = s;
        s = next;
    }
    delete b->rb;
    delete b->compound;
}

void phys_destroy_world(phys_world_id_t world) {
    phys_world_rec_t* w = phys_world_get(world);
    if (!w) return;
    for (int32_t i = 0; i < w->body_high; i++)
        if (w->bodies[i].gen) phys_free_body_objects(w, &w->bodies[i]);
    delete w->dyn;
    delete w->solver;
    delete w->broadphase;
    delete w->dispatcher;
    delete w->config;
    delete w->pair_filter;
    free(w->bodies);
    free(w->shapes);
    free(w->events);
    free(w->pair_tables[0]);
    free(w->pair_tables[1]);
    memset((void*)w, 0, sizeof *w);
}

bool phys_world_is_valid(phys_world_id_t world) { return phys_world_get(world) != nullptr; }

void phys_world_step(phys_world_id_t world, float dt, int32_t sub_steps) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_step: invalid world id 0x%08x", world);
    OV_CHECK(std::isfinite(dt) && dt >= 0 && sub_steps >= 1, "phys_world_step: bad dt %g or sub_steps %d", (double)dt,
             sub_steps);
    w->event_count = 0;
    if (dt == 0) return;
    float h = dt / (float)sub_steps;
    // One Bullet call per tick keeps the tick count exact: Bullet's own
    // accumulator would sometimes round 1/60 into three ticks of 1/240.
    for (int32_t i = 0; i < sub_steps; i++) w->dyn->stepSimulation(h, 1, h);
}

const phys_contact_begin_t* phys_world_contact_events(phys_world_id_t world, int32_t* count) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w && count, "phys_world_contact_events: invalid world id 0x%08x or null count", world);
    *count = w->event_count;
    return w->events;
}

int32_t phys_world_body_count(phys_world_id_t world) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_body_count: invalid world id 0x%08x", world);
    return w->body_count;
}

int32_t phys_world_awake_body_count(phys_world_id_t world) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_awake_body_count: invalid world id 0x%08x", world);
    int32_t n = 0;
    for (int32_t i = 0; i < w->body_high; i++) {
        const phys_body_rec_t* b = &w->bodies[i];
        if (b->gen && b->in_world && b->type != PHYS_STATIC && b->rb->isActive()) n++;
    }
    return n;
}

// ---- Bodies -----------------------------------------------------------------------

phys_body_def_t phys_default_body_def(void) {
    phys_body_def_t d;
    memset(&d, 0, sizeof d);
    d.type = PHYS_STATIC;
    d.rotation = phys_quat_t{0, 0, 0, 1};
    d.gravity_scale = 1.0f;
    d.is_awake = 1;
    d.enable_sleep = 1;
    d.is_enabled = 1;
    return d;
}

phys_body_id_t phys_create_body(phys_world_id_t world, const phys_body_def_t* def) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_create_body: invalid world id 0x%08x", world);
    OV_CHECK(def, "phys_create_body: def is null");
    OV_CHECK(def->type >= PHYS_STATIC && def->type <= PHYS_DYNAMIC, "phys_create_body: bad body type %d", (int)def->type);
    OV_CHECK(finite3(def->position) && finite3(def->linear_velocity) && finite3(def->angular_velocity) &&
                 std::isfinite(def->rotation.x) && std::isfinite(def->rotation.y) && std::isfinite(def->rotation.z) &&
                 std::isfinite(def->rotation.w),
             "phys_create_body: non-finite transform or velocity");
    int32_t slot;
    if (w->body_free >= 0) {
        slot = w->body_free;
        w->body_free = w->bodies[slot].next_free;
    } else {
        if (w->body_high >= w->def.max_bodies) ov_trap("phys_create_body: body table full -- increase max_bodies");
        slot = w->body_high++;
    }
    phys_body_rec_t* b = &w->bodies[slot];
    memset((void*)b, 0, sizeof *b);
    b->gen = phys_new_gen();
    b->first_shape = b->last_shape = -1;
    b->type = def->type;
    b->user_data = def->user_data;
    b->gravity_scale = def->gravity_scale;
    b->enabled = def->is_enabled;
    b->bullet = def->is_bullet;
    b->locks = def->motion_locks;
    b->enable_sleep = def->enable_sleep;
    b->compound = new btCompoundShape(true, 4);
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, b->compound);
    ci.m_linearDamping = def->linear_damping;
    ci.m_angularDamping = def->angular_damping;
    ci.m_startWorldTransform = btTransform(bq(def->rotation), bt(def->position));
    b->rb = new btRigidBody(ci);
    b->rb->setUserIndex(slot);
    b->rb->setFlags(b->rb->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    b->kin_linear = btVector3(0, 0, 0);
    b->kin_angular = btVector3(0, 0, 0);
    phys_body_apply_flags(w, b);
    phys_body_apply_mass(w, b);
    if (def->type == PHYS_KINEMATIC) {
        b->kin_linear = bt(def->linear_velocity);
        b->kin_angular = bt(def->angular_velocity);
    } else if (def->type == PHYS_DYNAMIC) {
        b->rb->setLinearVelocity(bt(def->linear_velocity));
        b->rb->setAngularVelocity(bt(def->angular_velocity));
    }
    if (!def->is_awake && b->rb->getActivationState() != DISABLE_DEACTIVATION)
        b->rb->forceActivationState(ISLAND_SLEEPING);
    w->body_count++;
    return phys_body_id_of(w, slot);
}

void phys_destroy_body(phys_body_id_t body) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_lookup(body, &w);
    if (!b) return;  // a stale release is ignored
    phys_free_body_objects(w, b);
    int32_t slot = (int32_t)(b - w->bodies);
    memset((void*)b, 0, sizeof *b);
    b->next_free = w->body_free;
    w->body_free = slot;
    w->body_count--;
}

bool phys_body_is_valid(phys_body_id_t body) { return phys_body_lookup(body, nullptr) != nullptr; }

phys_vec3_t phys_body_position(phys_body_id_t body) {
    return pv(phys_body_need(body, "phys_body_position")->rb->getWorldTransform().getOrigin());
}

phys_quat_t phys_body_rotation(phys_body_id_t body) {
    return pq(phys_body_need(body, "phys_body_rotation")->rb->getWorldTransform().getRotation());
}

phys_vec3_t phys_body_velocity(phys_body_id_t body) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_velocity");
    if (b->type == PHYS_KINEMATIC) return pv(b->kin_linear);
    return pv(b->rb->getLinearVelocity());
}

phys_vec3_t phys_body_angular_velocity(phys_body_id_t body) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_angular_velocity");
    if (b->type == PHYS_KINEMATIC) return pv(b->kin_angular);
    return pv(b->rb->getAngularVelocity());
}

void phys_body_set_transform(phys_body_id_t body, phys_vec3_t position, phys_quat_t rotation) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_transform", &w);
    OV_CHECK(finite3(position) && std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
                 std::isfinite(rotation.w),
             "phys_body_set_transform: non-finite transform");
    btTransform t(bq(rotation), bt(position));
    b->rb->setWorldTransform(t);
    b->rb->setInterpolationWorldTransform(t);
    if (b->in_world) w->dyn->updateSingleAabb(b->rb);
}

void phys_body_set_velocity(phys_body_id_t body, phys_vec3_t velocity) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_velocity");
    OV_CHECK(finite3(velocity), "phys_body_set_velocity: non-finite velocity");
    if (b->type == PHYS_KINEMATIC) {
        b->kin_linear = bt(velocity);
    } else if (b->type == PHYS_DYNAMIC) {
        b->rb->setLinearVelocity(bt(velocity));
    }
    if (b->type != PHYS_STATIC && !bt(velocity).fuzzyZero()) b->rb->activate(true);
}

void phys_body_set_angular_velocity(phys_body_id_t body, phys_vec3_t velocity) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_angular_velocity");
    OV_CHECK(finite3(velocity), "phys_body_set_angular_velocity: non-finite velocity");
    if (b->type == PHYS_KINEMATIC) {
        b->kin_angular = bt(velocity);
    } else if (b->type == PHYS_DYNAMIC) {
        b->rb->setAngularVelocity(bt(velocity));
    }
    if (b->type != PHYS_STATIC && !bt(velocity).fuzzyZero()) b->rb->activate(true);
}

void phys_body_apply_impulse(phys_body_id_t body, phys_vec3_t impulse, bool wake) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_apply_impulse");
    OV_CHECK(finite3(impulse), "phys_body_apply_impulse: non-finite impulse");
    if (b->type != PHYS_DYNAMIC) return;
    if (!b->rb->isActive()) {
        if (!wake) return;  // a sleeping body ignores a push that does not wake it
        b->rb->activate(true);
    }
    b->rb->applyCentralImpulse(bt(impulse));
}

phys_body_type_t phys_body_type(phys_body_id_t body) { return phys_body_need(body, "phys_body_type")->type; }

void phys_body_set_type(phys_body_id_t body, phys_body_type_t type) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_type", &w);
    OV_CHECK(type >= PHYS_STATIC && type <= PHYS_DYNAMIC, "phys_body_set_type: bad body type %d", (int)type);
    if (b->type == type) return;
    bool was_in = b->in_world;
    if (was_in) {
        w->dyn->removeRigidBody(b->rb);
        b->in_world = 0;
    }
    b->type = type;
    b->kin_linear = btVector3(0, 0, 0);
    b->kin_angular = btVector3(0, 0, 0);
    b->rb->setLinearVelocity(btVector3(0, 0, 0));
    b->rb->setAngularVelocity(btVector3(0, 0, 0));
    phys_body_apply_flags(w, b);
    phys_body_apply_mass(w, b);
    phys_body_refresh_material(w, b);
    phys_body_sync_world(w, b);
    if (b->in_world && type != PHYS_STATIC) b->rb->activate(true);
}

void phys_body_set_awake(phys_body_id_t body, bool awake) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_awake");
    if (b->type == PHYS_STATIC) return;
    if (awake) {
        b->rb->activate(true);
    } else if (b->rb->getActivationState() != DISABLE_DEACTIVATION) {
        b->rb->setLinearVelocity(btVector3(0, 0, 0));
        b->rb->setAngularVelocity(btVector3(0, 0, 0));
        b->rb->forceActivationState(ISLAND_SLEEPING);
    }
}

bool phys_body_is_awake(phys_body_id_t body) {
    phys_body_rec_t* b = phys_body_need(body, "phys_body_is_awake");
    return b->type != PHYS_STATIC && b->rb->isActive();
}

void phys_body_disable(phys_body_id_t body) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_disable", &w);
    b->enabled = 0;
    phys_body_sync_world(w, b);
}

void phys_body_enable(phys_body_id_t body) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_enable", &w);
    b->enabled = 1;
    phys_body_sync_world(w, b);
}

bool phys_body_is_enabled(phys_body_id_t body) { return phys_body_need(body, "phys_body_is_enabled")->enabled != 0; }

void phys_body_update_mass(phys_body_id_t body) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_update_mass", &w);
    phys_body_apply_mass(w, b);
}

float phys_body_mass(phys_body_id_t body) { return phys_body_need(body, "phys_body_mass")->mass; }

void phys_body_set_motion_flag(phys_body_id_t body, bool flag) {
    // Every dynamic body is swept once it moves fast for its size; the flag
    // marks bodies the game expects to fly (cards, thrown props).
    phys_body_need(body, "phys_body_set_motion_flag")->bullet = flag ? 1 : 0;
}

void phys_body_set_motion_locks(phys_body_id_t body, uint8_t locks) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_set_motion_locks", &w);
    b->locks = locks;
    phys_body_apply_flags(w, b);
}

uint64_t phys_body_user_data(phys_body_id_t body) { return phys_body_need(body, "phys_body_user_data")->user_data; }

int32_t phys_body_shapes(phys_body_id_t body, phys_shape_id_t* out, int32_t capacity) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, "phys_body_shapes", &w);
    OV_CHECK(capacity <= 0 || out, "phys_body_shapes: out is null");
    int32_t n = 0;
    for (int32_t s = b->first_shape; s >= 0 && n < capacity; s = w->shapes[s].next) out[n++] = phys_shape_id_of(w, s);
    return n;
}

// ---- Shapes -----------------------------------------------------------------------

phys_shape_def_t phys_default_shape_def(void) {
    phys_shape_def_t d;
    memset(&d, 0, sizeof d);
    d.friction = 0.6f;
    d.density = 1.0f;
    d.filter = phys_filter_t{1, PHYS_FILTER_ALL};
    d.enable_contact_events = 1;
    return d;
}

phys_hull_t phys_make_offset_box(float hx, float hy, float hz, phys_vec3_t centre) {
    OV_CHECK(hx > 0 && hy > 0 && hz > 0 && std::isfinite(hx) && std::isfinite(hy) && std::isfinite(hz) && finite3(centre),
             "phys_make_box: bad half extents %g %g %g", (double)hx, (double)hy, (double)hz);
    phys_hull_t h;
    memset(&h, 0, sizeof h);
    h.is_box = 1;
    h.half_extents = phys_vec3_t{hx, hy, hz};
    h.centre = centre;
    h.count = 8;
    for (int32_t i = 0; i < 8; i++)
        h.points[i] = phys_vec3_t{centre.x + (i & 1 ? hx : -hx), centre.y + (i & 2 ? hy : -hy),
                                  centre.z + (i & 4 ? hz : -hz)};
    return h;
}

phys_hull_t phys_make_box(float hx, float hy, float hz) { return phys_make_offset_box(hx, hy, hz, phys_vec3_t{0, 0, 0}); }

phys_hull_t phys_make_hull(const phys_vec3_t* points, int32_t count, float radius) {
    OV_CHECK(points && count >= 1 && count <= PHYS_MAX_HULL_POINTS, "phys_make_hull: bad point count %d", count);
    OV_CHECK(radius >= 0 && std::isfinite(radius), "phys_make_hull: bad radius");
    phys_hull_t h;
    memset(&h, 0, sizeof h);
    for (int32_t i = 0; i < count; i++) {
        OV_CHECK(finite3(points[i]), "phys_make_hull: non-finite point %d", i);
        h.points[i] = points[i];
    }
    h.count = count;
    h.radius = radius;
    return h;
}

static phys_shape_id_t phys_add_shape(phys_body_id_t body, const phys_shape_def_t* def, btCollisionShape* shape,
                                      const btTransform& local, uint8_t kind, float volume, float min_half,
                                      const char* op) {
    phys_world_rec_t* w;
    phys_body_rec_t* b = phys_body_need(body, op, &w);
    int32_t slot;
    if (w->shape_free >= 0) {
        slot = w->shape_free;
        w->shape_free = w->shapes[slot].next;
    } else {
        if (w->shape_high >= w->def.max_shapes) ov_trap("%s: shape table full -- increase max_shapes", op);
        slot = w->shape_high++;
    }
    phys_shape_rec_t* s = &w->shapes[slot];
    memset(s, 0, sizeof *s);
    s->gen = phys_new_gen();
    s->body = (int32_t)(b - w->bodies);
    s->next = -1;
    s->kind = kind;
    s->events = def->enable_contact_events;
    s->user_data = def->user_data;
    s->filter = def->filter;
    s->friction = def->friction;
    s->restitution = def->restitution;
    s->density = def->density;
    s->volume = volume;
    s->min_half_extent = min_half;
    s->shape = shape;
    shape->setUserIndex(slot);
    if (b->last_shape >= 0) {
        w->shapes[b->last_shape].next = slot;
    } else {
        b->first_shape = slot;
    }
    b->last_shape = slot;
    b->shape_count++;
    if (b->in_world) w->dyn->removeRigidBody(b->rb), b->in_world = 0;
    b->compound->addChildShape(local, shape);
    phys_body_choose_shape(w, b);
    phys_body_refresh_filter(w, b);
    phys_body_apply_mass(w, b);
    phys_body_refresh_material(w, b);
    phys_body_sync_world(w, b);
    return phys_shape_id_of(w, slot);
}

static void phys_check_shape_def(const phys_shape_def_t* def, const char* op) {
    OV_CHECK(def, "%s: def is null", op);
    OV_CHECK(def->density >= 0 && std::isfinite(def->density) && std::isfinite(def->friction) &&
                 std::isfinite(def->restitution),
             "%s: bad density, friction or restitution", op);
}

phys_shape_id_t phys_create_hull_shape(phys_body_id_t body, const phys_shape_def_t* def, const phys_hull_t* hull) {
    phys_check_shape_def(def, "phys_create_hull_shape");
    OV_CHECK(hull && hull->count >= 1 && hull->count <= PHYS_MAX_HULL_POINTS, "phys_create_hull_shape: bad hull");
    if (hull->is_box) {
        phys_vec3_t he = hull->half_extents;
        btBoxShape* box = new btBoxShape(btVector3(he.x, he.y, he.z));
        float min_half = std::min(he.x, std::min(he.y, he.z));
        return phys_add_shape(body, def, box, btTransform(btQuaternion::getIdentity(), bt(hull->centre)), PHYS_SHAPE_BOX,
                              8 * he.x * he.y * he.z, min_half, "phys_create_hull_shape");
    }
    btVector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (int32_t i = 0; i < hull->count; i++) {
        lo.setMin(bt(hull->points[i]));
        hi.setMax(bt(hull->points[i]));
    }
    btVector3 mid = (lo + hi) * 0.5f;
    btConvexHullShape* cs = new btConvexHullShape();
    for (int32_t i = 0; i < hull->count; i++) cs->addPoint(bt(hull->points[i]) - mid, false);
    cs->recalcLocalAabb();
    cs->setMargin(hull->radius);
    btVector3 ext = (hi - lo) * 0.5f + btVector3(hull->radius, hull->radius, hull->radius);
    // Bounding-box volume: hulls are rare in the game and only need a plausible mass.
    float volume = 8 * ext.x() * ext.y() * ext.z();
    float min_half = std::max(0.001f, std::min(ext.x(), std::min(ext.y(), ext.z())));
    return phys_add_shape(body, def, cs, btTransform(btQuaternion::getIdentity(), mid), PHYS_SHAPE_HULL, volume,
                          min_half, "phys_create_hull_shape");
}

phys_shape_id_t phys_create_capsule_shape(phys_body_id_t body, const phys_shape_def_t* def, const phys_capsule_t* capsule) {
    phys_check_shape_def(def, "phys_create_capsule_shape");
    OV_CHECK(capsule && capsule->radius > 0 && std::isfinite(capsule->radius) && finite3(capsule->centre1) &&
                 finite3(capsule->centre2),
             "phys_create_capsule_shape: bad capsule");
    btVector3 c1 = bt(capsule->centre1), c2 = bt(capsule->centre2);
    btVector3 axis = c2 - c1;
    float len = axis.length();
    btQuaternion rot = btQuaternion::getIdentity();
    btCapsuleShape* cs;
    // Capsules along a body axis (standing or lying NPCs) need no rotation, so
    // a body holding only one can collide through it directly.
    if (axis.x() != 0 && axis.y() == 0 && axis.z() == 0) {
        len = std::fabs(axis.x());
        cs = new btCapsuleShapeX(capsule->radius, len);
    } else if (axis.z() != 0 && axis.x() == 0 && axis.y() == 0) {
        len = std::fabs(axis.z());
        cs = new btCapsuleShapeZ(capsule->radius, len);
    } else {
        if (len > 1e-6f) rot = shortestArcQuat(btVector3(0, 1, 0), axis / len);
        cs = new btCapsuleShape(capsule->radius, len);
    }
    float r = capsule->radius;
    float volume = (float)M_PI * r * r * len + 4.0f / 3.0f * (float)M_PI * r * r * r;
    return phys_add_shape(body, def, cs, btTransform(rot, (c1 + c2) * 0.5f), PHYS_SHAPE_CAPSULE, volume, r,
                          "phys_create_capsule_shape");
}

void phys_destroy_shape(phys_shape_id_t shape, bool update_mass) {
    phys_world_rec_t* w;
    phys_shape_rec_t* s = phys_shape_lookup(shape, &w);
    if (!s) return;  // a stale release is ignored
    int32_t slot = (int32_t)(s - w->shapes);
    phys_body_rec_t* b = &w->bodies[s->body];
    bool was_in = b->in_world;
    if (was_in) w->dyn->removeRigidBody(b->rb), b->in_world = 0;
    b->compound->removeChildShape(s->shape);
    int32_t prev = -1;
    for (int32_t i = b->first_shape; i >= 0; prev = i, i = w->shapes[i].next) {
        if (i != slot) continue;
        if (prev >= 0) {
            w->shapes[prev].next = s->next;
        } else {
            b->first_shape = s->next;
        }
        if (b->last_shape == slot) b->last_shape = prev;
        break;
    }
    b->shape_count--;
    phys_body_choose_shape(w, b);
    delete s->shape;
    memset(s, 0, sizeof *s);
    s->next = w->shape_free;
    w->shape_free = slot;
    phys_body_refresh_filter(w, b);
    if (update_mass) phys_body_apply_mass(w, b);
    phys_body_refresh_material(w, b);
    phys_body_sync_world(w, b);
}

bool phys_shape_is_valid(phys_shape_id_t shape) { return phys_shape_lookup(shape, nullptr) != nullptr; }

phys_body_id_t phys_shape_body(phys_shape_id_t shape) {
    phys_world_rec_t* w;
    phys_shape_rec_t* s = phys_shape_need(shape, "phys_shape_body", &w);
    return phys_body_id_of(w, s->body);
}

uint64_t phys_shape_user_data(phys_shape_id_t shape) { return phys_shape_need(shape, "phys_shape_user_data")->user_data; }

void phys_shape_set_filter(phys_shape_id_t shape, phys_filter_t filter) {
    phys_world_rec_t* w;
    phys_shape_rec_t* s = phys_shape_need(shape, "phys_shape_set_filter", &w);
    s->filter = filter;
    phys_body_rec_t* b = &w->bodies[s->body];
    phys_body_refresh_filter(w, b);
    // Re-inserting drops pairs the new filter refuses and finds new ones.
    phys_body_reinsert(w, b);
}

phys_filter_t phys_shape_filter(phys_shape_id_t shape) { return phys_shape_need(shape, "phys_shape_filter")->filter; }

static btTransform phys_shape_world_transform(phys_world_rec_t* w, phys_shape_rec_t* s) {
    phys_body_rec_t* b = &w->bodies[s->body];
    for (int32_t i = 0; i < b->compound->getNumChildShapes(); i++)
        if (b->compound->getChildShape(i) == s->shape)
            return b->rb->getWorldTransform() * b->compound->getChildTransform(i);
    return b->rb->getWorldTransform();
}

phys_aabb_t phys_shape_aabb(phys_shape_id_t shape) {
    phys_world_rec_t* w;
    phys_shape_rec_t* s = phys_shape_need(shape, "phys_shape_aabb", &w);
    btVector3 lo, hi;
    s->shape->getAabb(phys_shape_world_transform(w, s), lo, hi);
    return phys_aabb_t{pv(lo), pv(hi)};
}

phys_vec3_t phys_shape_closest_point(phys_shape_id_t shape, phys_vec3_t target) {
    phys_world_rec_t* w;
    phys_shape_rec_t* s = phys_shape_need(shape, "phys_shape_closest_point", &w);
    OV_CHECK(finite3(target), "phys_shape_closest_point: non-finite target");
    btSphereShape point(0);
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector gjk(&point, static_cast<btConvexShape*>(s->shape), &simplex, &epa);
    btDiscreteCollisionDetectorInterface::ClosestPointInput in;
    in.m_transformA = btTransform(btQuaternion::getIdentity(), bt(target));
    in.m_transformB = phys_shape_world_transform(w, s);
    btPointCollector out;
    gjk.getClosestPoints(in, out, nullptr);
    if (!out.m_hasResult || out.m_distance <= 0) return target;
    return pv(out.m_pointInWorld);
}

// ---- Queries ----------------------------------------------------------------------

phys_proxy_t phys_make_proxy(const phys_vec3_t* points, int32_t count, float radius) {
    OV_CHECK(points && count >= 1 && count <= PHYS_MAX_PROXY_POINTS, "phys_make_proxy: bad point count %d", count);
    OV_CHECK(radius >= 0 && std::isfinite(radius), "phys_make_proxy: bad radius");
    phys_proxy_t p;
    memset(&p, 0, sizeof p);
    for (int32_t i = 0; i < count; i++) {
        OV_CHECK(finite3(points[i]), "phys_make_proxy: non-finite point %d", i);
        p.points[i] = points[i];
    }
    p.count = count;
    p.radius = radius;
    return p;
}

phys_proxy_t phys_make_box_proxy(phys_vec3_t centre, phys_vec3_t half, phys_quat_t rotation) {
    OV_CHECK(finite3(centre) && finite3(half) && half.x >= 0 && half.y >= 0 && half.z >= 0,
             "phys_make_box_proxy: bad box");
    btTransform t(bq(rotation), bt(centre));
    phys_proxy_t p;
    memset(&p, 0, sizeof p);
    p.count = 8;
    for (int32_t i = 0; i < 8; i++)
        p.points[i] = pv(t * btVector3(i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z));
    return p;
}

// A proxy as a Bullet convex shape centred on its points' bounds. The shape reads the points kept
// here rather than copying them into its own array, so building one allocates nothing (the camera
// casts several every frame).
struct phys_proxy_shape_t {
    btVector3 points[PHYS_MAX_PROXY_POINTS];
    btConvexPointCloudShape hull;
    btTransform xf;
    phys_proxy_shape_t() = default;
    phys_proxy_shape_t(const phys_proxy_shape_t&) = delete;
    phys_proxy_shape_t& operator=(const phys_proxy_shape_t&) = delete;
};

static void phys_proxy_build(const phys_proxy_t* p, phys_proxy_shape_t* out, const char* op) {
    OV_CHECK(p && p->count >= 1 && p->count <= PHYS_MAX_PROXY_POINTS && p->radius >= 0, "%s: bad proxy", op);
    btVector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (int32_t i = 0; i < p->count; i++) {
        OV_CHECK(finite3(p->points[i]), "%s: non-finite proxy point", op);
        lo.setMin(bt(p->points[i]));
        hi.setMax(bt(p->points[i]));
    }
    btVector3 mid = (lo + hi) * 0.5f;
    for (int32_t i = 0; i < p->count; i++) out->points[i] = bt(p->points[i]) - mid;
    out->hull.setPoints(out->points, p->count, true);
    out->hull.setMargin(p->radius);
    out->xf = btTransform(btQuaternion::getIdentity(), mid);
}

static bool phys_query_body_passes(const phys_world_rec_t* w, const btCollisionObject* obj, uint64_t mask) {
    int32_t i = obj->getUserIndex();
    if (i < 0) return false;
    const phys_body_rec_t* b = &w->bodies[i];
    return b->gen != 0 && b->in_world && (b->category_union & mask) != 0;
}

// The shape slot of a query hit when its own category meets the mask, else -1.
static int32_t phys_query_shape(const phys_world_rec_t* w, const btCollisionObject* obj, int32_t child, uint64_t mask) {
    int32_t s = phys_child_shape(obj, child);
    if (s < 0) return -1;
    return (w->shapes[s].filter.category & mask) != 0 ? s : -1;
}

struct phys_ray_cb_t : public btCollisionWorld::RayResultCallback {
    phys_world_rec_t* w;
    uint64_t mask;
    int32_t shape = -1;
    btVector3 normal;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return phys_query_body_passes(w, (const btCollisionObject*)proxy->m_clientObject, mask);
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
        int32_t child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : 0;
        int32_t s = phys_query_shape(w, r.m_collisionObject, child, mask);
        if (s < 0) return m_closestHitFraction;
        m_closestHitFraction = r.m_hitFraction;
        m_collisionObject = r.m_collisionObject;
        shape = s;
        normal = normal_in_world ? r.m_hitNormalLocal
                                 : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        return r.m_hitFraction;
    }
};

phys_ray_result_t phys_world_cast_ray_closest(phys_world_id_t world, phys_vec3_t origin, phys_vec3_t translation,
                                              phys_query_filter_t filter) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_cast_ray_closest: invalid world id 0x%08x", world);
    OV_CHECK(finite3(origin) && finite3(translation), "phys_world_cast_ray_closest: non-finite ray");
    phys_ray_result_t res;
    memset(&res, 0, sizeof res);
    btVector3 from = bt(origin), to = from + bt(translation);
    if ((to - from).length2() == 0) return res;
    phys_ray_cb_t cb;
    cb.w = w;
    cb.mask = filter.mask;
    w->dyn->rayTest(from, to, cb);
    if (cb.shape < 0) return res;
    res.hit = 1;
    res.shape = phys_shape_id_of(w, cb.shape);
    res.fraction = cb.m_closestHitFraction;
    res.point = pv(from.lerp(to, cb.m_closestHitFraction));
    res.normal = pv(cb.normal.fuzzyZero() ? cb.normal : cb.normal.normalized());
    return res;
}

#define PHYS_OVERLAP_SEEN 256

// Shapes the probe overlaps (distance at most 0), each reported once: to an
// overlap callback, or to a cast callback as a hit at fraction 0.
struct phys_contact_cb_t : public btCollisionWorld::ContactResultCallback {
    phys_world_rec_t* w;
    const btCollisionObject* probe;
    uint64_t mask;
    phys_overlap_fn fn = nullptr;
    phys_cast_fn cast_fn = nullptr;
    void* context;
    bool stopped = false;
    int32_t seen[PHYS_OVERLAP_SEEN];
    int32_t seen_count = 0;
    bool was_seen(int32_t s) const {
        for (int32_t i = 0; i < seen_count; i++)
            if (seen[i] == s) return true;
        return false;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return !stopped && phys_query_body_passes(w, (const btCollisionObject*)proxy->m_clientObject, mask);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
        if (stopped || cp.getDistance() > 0) return 0;
        bool first_is_probe = w0->getCollisionObject() == probe;
        const btCollisionObject* other = first_is_probe ? w1->getCollisionObject() : w0->getCollisionObject();
        int32_t s = phys_query_shape(w, other, first_is_probe ? i1 : i0, mask);
        if (s < 0 || was_seen(s)) return 0;
        if (seen_count < PHYS_OVERLAP_SEEN) seen[seen_count++] = s;
        bool go;
        if (cast_fn) {
            // Bullet's normal points from the second object to the first; ours
            // points out of the hit shape toward the probe, as a sweep hit's does.
            btVector3 n = first_is_probe ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
            btVector3 at = first_is_probe ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
            go = cast_fn(phys_shape_id_of(w, s), pv(at), pv(n), 0.0f, context);
        } else {
            go = fn(phys_shape_id_of(w, s), context);
        }
        if (!go) stopped = true;
        return 0;
    }
};

static void phys_contact_test(phys_world_rec_t* w, phys_proxy_shape_t* ps, phys_contact_cb_t* cb) {
    btCollisionObject probe;
    probe.setCollisionShape(&ps->hull);
    probe.setWorldTransform(ps->xf);
    probe.setUserIndex(-1);
    cb->w = w;
    cb->probe = &probe;
    w->dyn->contactTest(&probe, *cb);
    cb->probe = nullptr;
}

struct phys_sweep_cb_t : public btCollisionWorld::ConvexResultCallback {
    phys_world_rec_t* w;
    uint64_t mask;
    phys_cast_fn fn;
    void* context;
    const phys_contact_cb_t* overlapped;  // already reported at fraction 0
    bool stopped = false;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return !stopped && phys_query_body_passes(w, (const btCollisionObject*)proxy->m_clientObject, mask);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
        if (stopped) return 0;
        int32_t child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : 0;
        int32_t s = phys_query_shape(w, r.m_hitCollisionObject, child, mask);
        if (s < 0 || overlapped->was_seen(s)) return m_closestHitFraction;
        btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                      : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (!fn(phys_shape_id_of(w, s), pv(r.m_hitPointLocal), pv(n), r.m_hitFraction, context)) {
            stopped = true;
            m_closestHitFraction = 0;
        }
        return m_closestHitFraction;  // stays 1 so every shape on the way is reported
    }
};

void phys_world_cast_shape(phys_world_id_t world, const phys_proxy_t* proxy, phys_vec3_t translation,
                           phys_query_filter_t filter, phys_cast_fn fn, void* context) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_cast_shape: invalid world id 0x%08x", world);
    OV_CHECK(fn && finite3(translation), "phys_world_cast_shape: null callback or non-finite translation");
    phys_proxy_shape_t ps;
    phys_proxy_build(proxy, &ps, "phys_world_cast_shape");
    // Shapes the proxy starts in are hits at fraction 0 whatever the motion:
    // casters treat a start inside a wall as blocked at once.
    phys_contact_cb_t start;
    start.mask = filter.mask;
    start.cast_fn = fn;
    start.context = context;
    phys_contact_test(w, &ps, &start);
    if (start.stopped) return;
    btTransform to = ps.xf;
    to.setOrigin(ps.xf.getOrigin() + bt(translation));
    phys_sweep_cb_t cb;
    cb.w = w;
    cb.mask = filter.mask;
    cb.fn = fn;
    cb.context = context;
    cb.overlapped = &start;
    w->dyn->convexSweepTest(&ps.hull, ps.xf, to, cb);
}

void phys_world_overlap_shape(phys_world_id_t world, const phys_proxy_t* proxy, phys_query_filter_t filter,
                              phys_overlap_fn fn, void* context) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_overlap_shape: invalid world id 0x%08x", world);
    OV_CHECK(fn, "phys_world_overlap_shape: null callback");
    phys_proxy_shape_t ps;
    phys_proxy_build(proxy, &ps, "phys_world_overlap_shape");
    phys_contact_cb_t cb;
    cb.mask = filter.mask;
    cb.fn = fn;
    cb.context = context;
    phys_contact_test(w, &ps, &cb);
}

struct phys_aabb_cb_t : public btBroadphaseAabbCallback {
    phys_world_rec_t* w;
    btVector3 lo, hi;
    uint64_t mask;
    phys_overlap_fn fn;
    void* context;
    bool stopped = false;
    bool process(const btBroadphaseProxy* proxy) override {
        if (stopped) return false;
        const btCollisionObject* obj = (const btCollisionObject*)proxy->m_clientObject;
        if (!phys_query_body_passes(w, obj, mask)) return true;
        const btCompoundShape* c = w->bodies[obj->getUserIndex()].compound;
        for (int32_t i = 0; i < c->getNumChildShapes() && !stopped; i++) {
            int32_t s = c->getChildShape(i)->getUserIndex();
            if ((w->shapes[s].filter.category & mask) == 0) continue;
            btVector3 a, b;
            c->getChildShape(i)->getAabb(obj->getWorldTransform() * c->getChildTransform(i), a, b);
            if (!TestAabbAgainstAabb2(a, b, lo, hi)) continue;
            if (!fn(phys_shape_id_of(w, s), context)) stopped = true;
        }
        return !stopped;
    }
};

void phys_world_overlap_aabb(phys_world_id_t world, phys_aabb_t box, phys_query_filter_t filter, phys_overlap_fn fn,
                             void* context) {
    phys_world_rec_t* w = phys_world_get(world);
    OV_CHECK(w, "phys_world_overlap_aabb: invalid world id 0x%08x", world);
    OV_CHECK(fn && finite3(box.lower) && finite3(box.upper), "phys_world_overlap_aabb: null callback or bad box");
    phys_aabb_cb_t cb;
    cb.w = w;
    cb.lo = bt(box.lower);
    cb.hi = bt(box.upper);
    cb.mask = filter.mask;
    cb.fn = fn;
    cb.context = context;
    w->broadphase->aabbTest(cb.lo, cb.hi, cb);
}

// Closest points of two built proxies; the distance is negative when they overlap.
static bool phys_proxy_closest(phys_proxy_shape_t* pa, phys_proxy_shape_t* pb, btVector3* on_a, btVector3* on_b,
                               btVector3* normal, float* distance) {
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector gjk(&pa->hull, &pb->hull, &simplex, &epa);
    btDiscreteCollisionDetectorInterface::ClosestPointInput in;
    in.m_transformA = pa->xf;
    in.m_transformB = pb->xf;
    btPointCollector out;
    gjk.getClosestPoints(in, out, nullptr);
    if (!out.m_hasResult) return false;
    *normal = -out.m_normalOnBInWorld;  // from a to b
    *on_b = out.m_pointInWorld;
    *on_a = *on_b - *normal * out.m_distance;
    *distance = out.m_distance;
    return true;
}

phys_distance_output_t phys_shape_distance(const phys_proxy_t* a, const phys_proxy_t* b) {
    phys_proxy_shape_t pa, pb;
    phys_proxy_build(a, &pa, "phys_shape_distance");
    phys_proxy_build(b, &pb, "phys_shape_distance");
    phys_distance_output_t r;
    memset(&r, 0, sizeof r);
    btVector3 on_a, on_b, n;
    float dist;
    if (!phys_proxy_closest(&pa, &pb, &on_a, &on_b, &n, &dist)) return r;
    r.distance = std::max(0.0f, dist);
    r.point_a = pv(on_a);
    r.point_b = pv(r.distance > 0 ? on_b : on_a);
    r.normal = pv(n);
    return r;
}

phys_cast_output_t phys_shape_cast_pair(const phys_proxy_t* a, const phys_proxy_t* b, phys_vec3_t translation_b,
                                        float max_fraction) {
    OV_CHECK(finite3(translation_b) && std::isfinite(max_fraction) && max_fraction >= 0 && max_fraction <= 1,
             "phys_shape_cast_pair: bad translation or max_fraction");
    phys_proxy_shape_t pa, pb;
    phys_proxy_build(a, &pa, "phys_shape_cast_pair");
    phys_proxy_build(b, &pb, "phys_shape_cast_pair");
    phys_cast_output_t r;
    memset(&r, 0, sizeof r);
    // Proxies that start overlapping hit at fraction 0, whichever way b moves.
    btVector3 on_a, on_b, n0;
    float dist;
    if (phys_proxy_closest(&pa, &pb, &on_a, &on_b, &n0, &dist) && dist <= 0) {
        r.hit = 1;
        r.point = pv(on_a);
        r.normal = pv(n0.fuzzyZero() ? n0 : n0.normalized());
        return r;
    }
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btContinuousConvexCollision cast(&pb.hull, &pa.hull, &simplex, &epa);
    btConvexCast::CastResult res;
    btTransform to_b = pb.xf;
    to_b.setOrigin(pb.xf.getOrigin() + bt(translation_b) * max_fraction);
    if (!cast.calcTimeOfImpact(pb.xf, to_b, pa.xf, pa.xf, res)) return r;
    r.hit = 1;
    r.fraction = res.m_fraction * max_fraction;
    r.point = pv(res.m_hitPoint);
    // Reported from a toward the moving b, so against b's translation.
    btVector3 n = res.m_normal;
    if (n.dot(bt(translation_b)) > 0) n = -n;
    r.normal = pv(n.fuzzyZero() ? n : n.normalized());
    return r;
}
