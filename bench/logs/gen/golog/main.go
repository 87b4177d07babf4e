// A cache proxy's log through one of Go's loggers, each in its default format.
//
// Usage: golog std|zap-prod|zap-dev|logrus|zerolog|glog LINES
package main

import (
	"errors"
	"flag"
	"fmt"
	"log"
	"math/rand"
	"os"
	"strconv"
	"time"

	"github.com/golang/glog"
	"github.com/rs/zerolog"
	"github.com/sirupsen/logrus"
	"go.uber.org/zap"
)

type sink func(level, msg string, kv ...interface{})

func work(out sink, lines int) {
	rng := rand.New(rand.NewSource(5))
	written := 0
	conn := 0
	for written < lines {
		conn++
		key := fmt.Sprintf("session:%08x", rng.Uint32())
		out("info", "accepted connection", "remote", fmt.Sprintf("10.0.%d.%d:%d", rng.Intn(4), rng.Intn(250), 30000+rng.Intn(30000)), "conn", conn)
		out("debug", "lookup", "key", key, "hit", rng.Intn(3) > 0, "micros", rng.Intn(900))
		written += 2
		if rng.Float64() < 0.1 {
			out("warn", "upstream slow", "upstream", "cache-"+strconv.Itoa(rng.Intn(3)), "latency_ms", 200+rng.Intn(800))
			written++
		}
		if rng.Float64() < 0.03 {
			out("error", "upstream failed", "error", errors.New("dial tcp 10.0.9.4:6379: connect: connection refused").Error(), "conn", conn)
			written++
		}
		out("info", "closed connection", "conn", conn, "bytes", rng.Intn(65536))
		written++
		time.Sleep(time.Duration(rng.Intn(3000)) * time.Microsecond)
	}
}

func main() {
	flag.Parse()
	kind := flag.Arg(0)
	lines, _ := strconv.Atoi(flag.Arg(1))
	switch kind {
	case "std":
		log.SetOutput(os.Stdout)
		work(func(level, msg string, kv ...interface{}) {
			s := msg
			for i := 0; i+1 < len(kv); i += 2 {
				s += fmt.Sprintf(" %v=%v", kv[i], kv[i+1])
			}
			if level == "debug" {
				return
			}
			log.Print(s)
		}, lines)
	case "zap-prod", "zap-dev":
		var l *zap.Logger
		cfg := zap.NewProductionConfig()
		if kind == "zap-dev" {
			cfg = zap.NewDevelopmentConfig()
		}
		// Every record written: sampling would thin out the repeated messages.
		cfg.Sampling = nil
		cfg.OutputPaths = []string{"stdout"}
		cfg.ErrorOutputPaths = []string{"stdout"}
		l, _ = cfg.Build()
		s := l.Sugar()
		work(func(level, msg string, kv ...interface{}) {
			switch level {
			case "debug":
				s.Debugw(msg, kv...)
			case "warn":
				s.Warnw(msg, kv...)
			case "error":
				s.Errorw(msg, kv...)
			default:
				s.Infow(msg, kv...)
			}
		}, lines)
		l.Sync()
	case "logrus":
		logrus.SetOutput(os.Stdout)
		logrus.SetLevel(logrus.DebugLevel)
		work(func(level, msg string, kv ...interface{}) {
			f := logrus.Fields{}
			for i := 0; i+1 < len(kv); i += 2 {
				f[kv[i].(string)] = kv[i+1]
			}
			lvl, _ := logrus.ParseLevel(level)
			logrus.WithFields(f).Log(lvl, msg)
		}, lines)
	case "zerolog":
		zl := zerolog.New(os.Stdout).With().Timestamp().Logger()
		work(func(level, msg string, kv ...interface{}) {
			lvl, _ := zerolog.ParseLevel(level)
			zl.WithLevel(lvl).Fields(kv).Msg(msg)
		}, lines)
	case "glog":
		flag.Set("logtostderr", "true")
		flag.Set("v", "1")
		work(func(level, msg string, kv ...interface{}) {
			s := msg
			for i := 0; i+1 < len(kv); i += 2 {
				s += fmt.Sprintf(" %v=%v", kv[i], kv[i+1])
			}
			switch level {
			case "debug":
				glog.V(1).Info(s)
			case "warn":
				glog.Warning(s)
			case "error":
				glog.Error(s)
			default:
				glog.Info(s)
			}
		}, lines)
		glog.Flush()
	}
}
