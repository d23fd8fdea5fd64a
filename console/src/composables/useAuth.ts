import { computed, reactive } from 'vue'
import { onAuthRequired, post } from '@/api/http'

/** The server's answer about the caller: access control off, or the signed-in user. */
export interface Me {
  enabled: boolean
  name?: string
  role?: 'viewer' | 'admin'
}

const state = reactive({
  /** Unknown until the server has answered. */
  me: null as Me | null,
  /** A call was refused for want of a signed-in user: the sign-in screen takes the page. */
  signInNeeded: false,
})

onAuthRequired(() => {
  state.me = null
  state.signInNeeded = true
})

/** Asks the server who the caller is; a refusal shows the sign-in screen through onAuthRequired. */
async function check() {
  try {
    state.me = await post<Me>('/me')
  } catch {
    // Any other failure shows in the screens' own calls.
  }
}

/**
 * Signs in; on success the page loads again at the same address, so every screen and the
 * navigation's figures start afresh with the new session. Failures are thrown.
 */
async function signIn(name: string, password: string) {
  await post<Me>('/login', { name, password })
  window.location.reload()
}

async function signOut() {
  await post('/logout')
  state.me = null
  state.signInNeeded = true
}

/** Access control as the console sees it; without it (or until known) everything shows. */
export function useAuth() {
  return {
    state,
    check,
    signIn,
    signOut,
    /** The signed-in user's name, when access control is on. */
    userName: computed(() => (state.me?.enabled ? (state.me.name ?? '') : '')),
    /** False for a signed-in viewer only: the catalogue's changes and the import are hidden. */
    isAdmin: computed(() => state.me?.enabled !== true || state.me.role === 'admin'),
  }
}
