// Unit tests run in a zone with daylight saving time, so that local and UTC days differ
// and calendar-day arithmetic is exercised across a clock change.
process.env.TZ = 'Europe/Berlin'
