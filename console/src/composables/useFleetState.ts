import { computed, onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { cashApi } from '@/api/cash'
import { isProblem, type FleetState } from '@/lib/fleet'
import { readStored, writeStored } from '@/lib/storage'
import { liveIntervalMs } from './useLive'

// One fleet state for the navigation's count and the status screens, loaded again every
// minute while anything shows it.
const answer = shallowRef<FleetState | null>(null)
const error = shallowRef<unknown>(null)
const loading = ref(false)
let users = 0
let timer: ReturnType<typeof setInterval> | undefined
let latest = 0

const storedHours = Number(readStored('silent_hours'))
/** Hours without a stored record after which a connected terminal counts as a problem. */
const silentHours = ref(Number.isFinite(storedHours) && storedHours > 0 ? storedHours : 2)
watch(silentHours, (value) => writeStored('silent_hours', value))

async function load() {
  const request = ++latest
  loading.value = true
  try {
    const loaded = await cashApi.fleetState()
    if (request !== latest) return
    answer.value = loaded
    error.value = null
  } catch (e) {
    if (request === latest) error.value = e
  } finally {
    if (request === latest) loading.value = false
  }
}

export function useFleetState() {
  if (users++ === 0) {
    load()
    timer = setInterval(load, liveIntervalMs)
  }
  onBeforeUnmount(() => {
    if (--users === 0) clearInterval(timer)
  })
  const now = computed(() => (answer.value ? new Date(answer.value.now) : new Date()))
  return {
    answer,
    error,
    loading,
    reload: load,
    now,
    silentHours,
    /** The ids of the terminals that need a look. */
    problems: computed(
      () => new Set((answer.value?.list ?? []).filter((c) => isProblem(c, silentHours.value)).map((c) => c.id)),
    ),
  }
}
