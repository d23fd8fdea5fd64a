import { computed, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { cashApi } from '@/api/cash'
import type { FleetCounts, FleetState } from '@/lib/fleet'
import { readStored, writeStored } from '@/lib/storage'
import { liveIntervalMs } from './useLive'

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

// The whole state for the status screens; the counts alone for the navigation.
const state = polled<FleetState>((hours) => cashApi.fleetState(hours))
// While a screen holds the whole state the counts come from it: their own route waits.
const counts = polled<FleetCounts>(
  (hours) => cashApi.fleetCounts(hours),
  () => state.users.value > 0,
)
// Once no screen holds it, the counts are asked for at once, not at the next beat.
watch(state.users, (n) => {
  if (n === 0 && counts.users.value > 0) counts.load()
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
      const whole = state.users.value > 0 ? state.answer.value : null
      return whole ? whole.list.filter((c) => c.problem).length : (counts.answer.value?.problems ?? 0)
    }),
  }
}
