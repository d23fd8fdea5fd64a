import { convertAnswer } from '@/lib/convert'

/** A failed call: the server's code and message, or code "unknown" for a transport failure. */
export class ApiError extends Error {
  constructor(
    readonly code: string,
    message: string,
    /** The server was not reached (no network, server down): no answer at all. */
    readonly network = false,
  ) {
    super(message)
  }
}

const base = '/api'

/** The code the server answers a call with when access control wants a signed-in user. */
export const authRequiredCode = 'error.auth.required'

const authRequiredListeners: (() => void)[] = []

/** Calls listener whenever a call is refused for want of a signed-in user. */
export function onAuthRequired(listener: () => void) {
  authRequiredListeners.push(listener)
}

function errorFromBody(body: unknown): ApiError | undefined {
  if (body && typeof body === 'object') {
    const { code, message } = body as Record<string, unknown>
    if (typeof code === 'string' && typeof message === 'string') return new ApiError(code, message)
  }
  return undefined
}

/** "?q=" and the percent-encoded search text, or nothing for an empty text. */
export const searchQuery = (q: string) => (q ? `?q=${encodeURIComponent(q)}` : '')

/** Places a text into one path segment. */
export const segment = (text: string | number) => encodeURIComponent(String(text))

/**
 * POSTs to /api{path} with the JSON body (none when undefined) and returns the converted
 * answer. Every failure is thrown as ApiError.
 */
export async function post<T>(path: string, body?: unknown): Promise<T> {
  let response: Response
  try {
    response = await fetch(base + path, {
      method: 'POST',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
  } catch (e) {
    throw new ApiError('unknown', (e as Error)?.message || 'unknown error', true)
  }
  let parsed: unknown
  let parseError: Error | undefined
  try {
    parsed = JSON.parse(await response.text())
  } catch (e) {
    parseError = e as Error
  }
  if (!response.ok) {
    const error = errorFromBody(parsed) ?? new ApiError('unknown', `${response.status} ${response.statusText}`.trim())
    if (error.code === authRequiredCode) authRequiredListeners.forEach((listener) => listener())
    throw error
  }
  if (parseError) throw new ApiError('unknown', parseError.message || 'unknown error')
  return convertAnswer(parsed) as T
}
