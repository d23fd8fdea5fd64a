import { computed, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { cashApi } from '@/api/cash'
import { recordKinds, type FleetCounts, type FleetState } from '@/lib/fleet'
import { readStored, writeStored } from '@/lib/storage'
import { liveIntervalMs } from './useLive'
import { createServerList } from './useServerList'

const storedHours = Number(readStored('silent_hours'))
/** Hours of opening time without a stored record after which a connected terminal counts as a problem. */
const silentHours = ref(Number.isFinite(storedHours) && storedHours > 0 ? storedHours : 2)
watch(silentHours, (value) => writeStored('silent_hours', value))

/**
 * A fleet answer loaded again every minute while anything shows it, and at once when the
 * silence threshold changes; the latest request wins.
 */
function polled<T>(fetch: (silentHours: number) => Promise<T>, idle: () => boolean = () => false) {
  const answer = shallowRef<T | null>(null)
  const error = shallowRef<unknown>(null)
  const loading = ref(false)
  const users = ref(0)
  let timer: ReturnType<typeof setInterval> | undefined
  let latest = 0

  async function load() {
    if (idle()) return
    const request = ++latest
    loading.value = true
    try {
      const loaded = await fetch(silentHours.value)
      if (request !== latest) return
      answer.value = loaded
      error.value = null
    } catch (e) {
      if (request === latest) error.value = e
    } finally {
      if (request === latest) loading.value = false
    }
  }
  watch(silentHours, (value) => {
    if (users.value > 0 && value > 0) load()
  })

  function use() {
    if (users.value++ === 0) {
      load()
      timer = setInterval(load, liveIntervalMs)
    }
    onBeforeUnmount(() => {
      if (--users.value === 0) clearInterval(timer)
    })
  }
  return { answer, error, loading, users, load, use }
}

// The server's fields for the status screen's columns: the ages sort as their times, reversed.
const stateFields: Record<string, string> = {
  name: 'name',
  store: 'store',
  address: 'address',
  state: 'state',
  since: 'since',
  newest: '-newest',
  ...Object.fromEntries(recordKinds.map((kind) => [kind, `-newest.${kind}`])),
  clockAhead: 'clock_ahead',
}
/** The status screen's list of terminals: paged by the server once the fleet is large. */
export const stateList = createServerList((key) => stateFields[key], [{ key: 'newest', order: 'desc' }])

// The whole state for the status screens (a page of it for a large fleet); the counts alone
// for the navigation.
const state = polled<FleetState>((hours) => cashApi.fleetState(hours, stateList.members.value))
watch(state.answer, (answer) => stateList.took(answer))
watch(
  () => JSON.stringify(stateList.members.value),
  () => {
    if (state.users.value > 0) state.load()
  },
)
/** The state answer when it holds every terminal. */
const whole = () => (state.users.value > 0 && !stateList.server.value ? state.answer.value : null)
// While a screen holds the whole state the counts come from it: their own route waits.
const counts = polled<FleetCounts>(
  (hours) => cashApi.fleetCounts(hours),
  () => whole() !== null,
)
// Once no screen holds it, the counts are asked for at once, not at the next beat.
watch([state.users, stateList.server], ([n, paged]) => {
  if ((n === 0 || paged) && counts.users.value > 0) counts.load()
})

export function useFleetState() {
  state.use()
  const now = computed(() => (state.answer.value ? new Date(state.answer.value.now) : new Date()))
  return {
    answer: state.answer,
    error: state.error,
    loading: state.loading,
    reload: state.load,
    now,
    silentHours,
    /** The ids of the terminals that need a look. */
    problems: computed(() => new Set((state.answer.value?.list ?? []).filter((c) => c.problem).map((c) => c.id))),
  }
}

/** The number of terminals that need a look: the whole state's while a screen shows it, else the counts route's. */
export function useFleetCounts() {
  counts.use()
  return {
    problemCount: computed(() => {
      const all = whole()
      return all ? all.list.filter((c) => c.problem).length : (counts.answer.value?.problems ?? 0)
    }),
    /** How many terminals ever connected or stored anything; null until known. */
    heardOf: computed(() => {
      const all = whole()
      if (all) return all.list.filter((c) => c.state !== 'never').length
      const answer = counts.answer.value
      return answer ? answer.online + answer.offline : null
    }),
  }
}
