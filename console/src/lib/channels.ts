/**
 * The notification channels' view as the console lists it: per channel whether it is set up
 * and its settings, secrets reduced to whether they are set; what the answer says besides
 * the channels (the outbox's figures) as plain settings.
 */
import { channelNames, type ChannelName } from '@/api/alert'

export interface Setting {
  name: string
  /** The shown value; for a secret, whether it is set. */
  value: string | number | boolean | null
  secret: boolean
}

export interface ChannelView {
  name: ChannelName
  configured: boolean
  settings: Setting[]
}

// Members whose value must never show: passwords, tokens, keys.
const secretName = /(password|passwd|secret|token|(^|_)key$|credential|auth)/i
// "password_set": true says whether the password is set; the setting is named without "_set".
const setSuffix = /_(is_)?set$/

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v)

function shown(value: unknown): Setting['value'] {
  if (value === null || value === undefined) return null
  if (Array.isArray(value)) return value.join(', ')
  if (typeof value === 'object') return JSON.stringify(value)
  return value as string | number | boolean
}

/** The settings of an object, one level of nested objects flattened into "outer.inner". */
export function settingsOf(object: Record<string, unknown>, skip: string[] = [], prefix = ''): Setting[] {
  return Object.entries(object)
    .filter(([name]) => !skip.includes(name))
    .flatMap(([name, value]): Setting[] => {
      const full = prefix + name
      if (isObject(value) && !prefix) return settingsOf(value, [], `${full}.`)
      if (setSuffix.test(name) && typeof value === 'boolean') return [{ name: prefix + name.replace(setSuffix, ''), value, secret: true }]
      if (secretName.test(name)) {
        const set = value !== null && value !== undefined && value !== false && value !== ''
        return [{ name: full, value: set, secret: true }]
      }
      return [{ name: full, value: shown(value), secret: false }]
    })
}

// The channels may sit at the top of the answer or under "channels".
function channelsOf(answer: Record<string, unknown>): Record<string, unknown> {
  return isObject(answer.channels) ? answer.channels : answer
}

/** Every channel, set up or not; a channel is set up when the answer has it and does not say otherwise. */
export function channelViews(answer: Record<string, unknown>): ChannelView[] {
  const channels = channelsOf(answer)
  return channelNames.map((name) => {
    const section = channels[name]
    if (!isObject(section)) return { name, configured: section === true, settings: [] }
    const configured = section.configured !== false && section.enabled !== false
    return { name, configured, settings: settingsOf(section, ['configured', 'enabled']) }
  })
}

/** What the answer says besides the channels. */
export function outboxSettings(answer: Record<string, unknown>): Setting[] {
  return settingsOf(answer, isObject(answer.channels) ? ['channels'] : channelNames)
}
