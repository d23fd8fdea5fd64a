import { computed } from 'vue'
import { useRoute } from 'vue-router'

/**
 * The terminal id of the current /cash/{id} route, as the text of the address: an id beyond
 * JavaScript's exact integers must reach the API path unchanged.
 */
export function useCashId() {
  const route = useRoute()
  return computed(() => String(route.params.id))
}
